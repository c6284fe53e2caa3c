// Running a program with a pseudo-terminal as its standard input and output,
// so that it sees a terminal, and reading back every byte it writes there.
#ifndef IXTROVE_TESTS_SUPPORT_TERMINAL_RUN_H_
#define IXTROVE_TESTS_SUPPORT_TERMINAL_RUN_H_

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/installer_run.h"

namespace ixtrove::testing {

// Environment changes for the child: a value sets the variable, nullopt
// removes it; every other variable is inherited.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Starts `program` with `args` in `cwd` on a fresh pseudo-terminal (standard
// input and output; standard error stays a pipe of its own) and waits for
// it. The terminal passes output through untranslated, so `out` holds
// exactly the bytes the program wrote.
RunResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const EnvironmentChanges& environment);

}  // namespace ixtrove::testing

#endif  // IXTROVE_TESTS_SUPPORT_TERMINAL_RUN_H_
