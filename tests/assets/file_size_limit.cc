/*
 * Forks a child, caps its file size, runs the work there and passes the outcome back through the
 * exit status.
 */
#include "assets/file_size_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "support/test_support.h"

namespace ixtrove::testing {

std::optional<bool> run_with_file_size_limit(std::uint64_t limit, const std::function<bool()>& work) {
  // Output still buffered would be copied into the child and could appear twice.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ConsoleCapture quiet;
    // Past the limit a write then fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit cap = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    // Status 2 keeps a failed setup apart from the work's 0 and 1.
    if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) ::_exit(2);
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

}  // namespace ixtrove::testing
