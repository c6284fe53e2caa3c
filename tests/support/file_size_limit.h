// Runs a piece of work in a child process whose files cannot grow beyond a
// limit, so that a write fails the way it does on a full disk (EFBIG).
#ifndef IXTROVE_TESTS_SUPPORT_FILE_SIZE_LIMIT_H_
#define IXTROVE_TESTS_SUPPORT_FILE_SIZE_LIMIT_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/status.h"

namespace ixtrove::testing {

// The work's result, or nothing when the child did not end normally. The
// child's console output is dropped.
std::optional<Status> run_with_file_size_limit(std::uint64_t limit, const std::function<Status()>& work);

}  // namespace ixtrove::testing

#endif  // IXTROVE_TESTS_SUPPORT_FILE_SIZE_LIMIT_H_
