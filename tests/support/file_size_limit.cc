/*
 * Forks a child, caps its file size, runs the work there and sends the resulting Status back as
 * raw bytes through a pipe. Since the cap is set in the child, the calling process keeps its own
 * limit. A result counts only when the child exits with 0 and the message is long enough to hold
 * the fixed fields.
 */
#include "support/file_size_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace ixtrove::testing {

std::optional<Status> run_with_file_size_limit(std::uint64_t limit, const std::function<Status()>& work) {
  // The child's Status comes back through a pipe: the operation, the error
  // number, then the path.
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  // Text still in stdio buffers would be copied into the child by fork and written a second time.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(channel[0]);
    ConsoleCapture quiet;
    // Past the limit a write then fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit cap = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) ::_exit(2);
    const Status status = work();
    std::string message(1, static_cast<char>(status.operation));
    message.append(reinterpret_cast<const char*>(&status.error), sizeof status.error);
    message += status.path;
    const bool sent = ::write(channel[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    ::_exit(sent ? 0 : 2);
  }
  ::close(channel[1]);
  // Reading ends at end of file, which comes only once this process's write end is closed too.
  std::string message;
  char buffer[512];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) message.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (message.size() < 1 + sizeof(int)) return std::nullopt;
  Status result;
  result.operation = static_cast<Operation>(message[0]);
  std::copy_n(message.data() + 1, sizeof result.error, reinterpret_cast<char*>(&result.error));
  result.path = message.substr(1 + sizeof result.error);
  return result;
}

}  // namespace ixtrove::testing
