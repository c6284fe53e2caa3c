/*
 * Runs a program on a pseudo-terminal and collects what it writes. The argument and environment
 * arrays are built first, then the forked child makes the slave side its standard input and output
 * and executes the program. The parent polls the master side and the standard error pipe together
 * until both have ended, and only then waits for the exit status.
 */
#include "support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace ixtrove::testing {

namespace {

// Copies the inherited entries whose names are not in `changes`, then adds the changed ones that
// have a value. A nullopt name is thus dropped by the first loop and not added by the second.
std::vector<std::string> child_environment(const EnvironmentChanges& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (changes.count(text.substr(0, text.find('='))) == 0) result.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// The pointers refer into `texts`, which must outlive the result and stay unmodified. The closing
// null is what execve needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

RunResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const EnvironmentChanges& environment) {
  // O_NOCTTY keeps this terminal from becoming the test process's own controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("pty");
  const std::string slave_name = ::ptsname(master);
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) throw std::runtime_error("pipe");

  // Everything the child needs is made before the fork.
  std::vector<std::string> arg_texts = args;
  std::vector<std::string> env_texts = child_environment(environment);
  std::vector<char*> argv = pointers(arg_texts);
  std::vector<char*> envp = pointers(env_texts);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::setsid();
    // The child has just become a session leader without a terminal, so on Linux this open makes
    // the slave its controlling terminal.
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(126);
    struct termios modes;
    if (::tcgetattr(slave, &modes) == 0) {
      // Set before exec, so the modes already hold for the program's first byte. With echo off,
      // input would not show up among the output.
      modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // no "\n" to "\r\n"
      modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(slave, TCSANOW, &modes);
    }
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(err_pipe[1], 2);
    ::close(slave);
    ::close(master);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);

  // Both are read together so that neither can fill up. The terminal ends
  // with EIO once the child and everything it started have closed it.
  RunResult result;
  struct pollfd fds[2] = {{master, POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed entry has fd -1, which poll skips; an entry with no events is left alone because
      // reading it could block.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // End of file and errors other than EINTR both retire the entry, so the terminal's closing
        // EIO counts as a normal end.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  ::close(master);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace ixtrove::testing
