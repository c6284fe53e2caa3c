// Runs a piece of work in a child process whose files cannot grow beyond a
// limit, so that a write fails the way it does on a full disk.
#ifndef IXTROVE_TESTS_ASSETS_FILE_SIZE_LIMIT_H_
#define IXTROVE_TESTS_ASSETS_FILE_SIZE_LIMIT_H_

#include <cstdint>
#include <functional>
#include <optional>

namespace ixtrove::testing {

// The work's result, or nothing when the child did not end normally. The
// child's console output is dropped.
std::optional<bool> run_with_file_size_limit(std::uint64_t limit, const std::function<bool()>& work);

}  // namespace ixtrove::testing

#endif  // IXTROVE_TESTS_ASSETS_FILE_SIZE_LIMIT_H_
