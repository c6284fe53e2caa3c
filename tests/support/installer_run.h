// Running real installer files: the built ixtrove executable with a package
// appended, started as a separate process in a chosen directory.
#ifndef IXTROVE_TESTS_SUPPORT_INSTALLER_RUN_H_
#define IXTROVE_TESTS_SUPPORT_INSTALLER_RUN_H_

#include <filesystem>
#include <string>
#include <vector>

#include "package/package_writer.h"
#include "support/test_support.h"

namespace ixtrove::testing {

struct RunResult {
  std::string out;  // standard output, whole
  std::string err;  // standard error, whole
  int exit_code = -1;
};

// Starts `program` with `args` (args[0] is the name it is started by) in the
// directory `cwd`, with no standard input, and waits for it. A non-zero
// `file_size_limit` makes every write at or past that offset fail in the
// child (RLIMIT_FSIZE, with SIGXFSZ ignored; POSIX only). On Windows the
// child's standard output is read with CR LF as LF.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, std::uint64_t file_size_limit = 0);

// As run_program, with `environment` ("NAME=value" each) as the child's whole
// environment.
RunResult run_program_with_environment(const std::string& program, const std::vector<std::string>& args,
                                       const std::filesystem::path& cwd, const std::vector<std::string>& environment);

// The bytes of the built installer executable.
const Bytes& installer_stub();

// Writes an installer file: the built executable, then the package of
// `contents` and the trailer. Returns its path.
std::filesystem::path make_installer(const std::filesystem::path& path, const PackageContents& contents,
                                     const PackageLayout& layout = {});

// The usage text for an installer named `base`; that of an installer that
// carries no add-on (`bare`) with its line for an add-on named first.
std::string usage_text(const std::string& base, bool bare = false);

}  // namespace ixtrove::testing

#endif  // IXTROVE_TESTS_SUPPORT_INSTALLER_RUN_H_
