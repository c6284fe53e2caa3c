// Windows has no limit on the size of a process's files, so the runner cannot
// make a write fail there; the tests that need it are left out of the Windows
// run (tests/windows_excluded.txt).
#include "support/file_size_limit.h"

namespace ixtrove::testing {

std::optional<Status> run_with_file_size_limit(std::uint64_t, const std::function<Status()>&) { return std::nullopt; }

}  // namespace ixtrove::testing
