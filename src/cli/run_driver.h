// The installer's entry point: owns the whole run.
#ifndef IXTROVE_CLI_RUN_DRIVER_H_
#define IXTROVE_CLI_RUN_DRIVER_H_

#include <string>
#include <vector>

#include "install/patch_sequence.h"

namespace ixtrove {

// Reads the switches from the elements after the first. Every element that is
// a switch is replaced by "." in `args`.
RunOptions read_switches(std::vector<std::string>& args);

// The whole run; returns the exit code.
int run_installer(int argc, char** argv);

}  // namespace ixtrove

#endif  // IXTROVE_CLI_RUN_DRIVER_H_
