// The installer's entry point: owns the whole run.
#ifndef IXTROVE_DRIVER_RUN_DRIVER_H_
#define IXTROVE_DRIVER_RUN_DRIVER_H_

#include <array>
#include <string>
#include <vector>

#include "driver/package.h"

namespace ixtrove {

struct RunOptions {
  std::array<bool, SECTION_KIND_COUNT> enabled{true, true, true, true, true, true, true, true};
  bool list_contents = false;  // -F
  bool show_help = false;      // -?
};

// Reads the switches from the elements after the first. Every element that is
// a switch is replaced by "." in `args`.
RunOptions read_switches(std::vector<std::string>& args);

// The whole run; returns the exit code.
int run_installer(int argc, char** argv);

}  // namespace ixtrove

#endif  // IXTROVE_DRIVER_RUN_DRIVER_H_
