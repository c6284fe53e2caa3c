/*
 * Starts a program by fork and exec, collects both of its output streams whole, and turns its end
 * into an exit code. The two run functions differ only in environment and file size limit and
 * share one starter, which has a separate body on Windows. Installer files for such runs are made
 * by adding a package to a copy of the built executable, which is read from disk once.
 */
#include "support/installer_run.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif
#include <stdexcept>

#include "platform/platform.h"

namespace ixtrove::testing {

namespace {

#ifndef _WIN32

// Reads until end of file or an error; either one just ends the text.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// `environment` null: the child inherits this process's environment.
RunResult start_and_wait(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, std::uint64_t file_size_limit,
                         const std::vector<std::string>* environment) {
  // Standard error goes to a file so that neither pipe can fill up while the
  // other is read.
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  std::string err_name = (std::filesystem::temp_directory_path() / "ixtrove-stderr-XXXXXX").string();
  // mkstemp fills in the X's inside err_name itself. Once unlinked, the file has no name but lives
  // on until its last descriptor closes, so nothing is left to delete.
  int err_fd = ::mkstemp(err_name.data());
  if (err_fd < 0) throw std::runtime_error("mkstemp " + err_name);
  ::unlink(err_name.c_str());

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_fd, 2);
    ::close(out_pipe[0]);
    // The child leaves by _exit, so the parent's buffered output and exit handlers do not run
    // twice. 126 means the directory could not be entered, 127 that exec failed.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (file_size_limit != 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // Both the limit and the ignored signal survive exec, so they hold in the started program.
      struct rlimit limit = {static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (environment != nullptr) {
      std::vector<char*> envp;
      for (const std::string& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
    } else {
      ::execv(program.c_str(), argv.data());
    }
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  RunResult result;
  // Output is read to its end before the wait: a child blocked on a full pipe would never exit.
  result.out = drain(out_pipe[0]);
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by signal 9 gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::lseek(err_fd, 0, SEEK_SET);
  // Child and parent share one file offset for this descriptor; without the rewind the read would
  // start at the end, after the child's last write.
  result.err = drain(err_fd);
  ::close(err_fd);
  return result;
}
#endif

}  // namespace

#ifdef _WIN32
// In run_program_windows.cc.
RunResult start_and_wait(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, std::uint64_t file_size_limit,
                         const std::vector<std::string>* environment);
#endif

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, std::uint64_t file_size_limit) {
  return start_and_wait(program, args, cwd, file_size_limit, nullptr);
}

RunResult run_program_with_environment(const std::string& program, const std::vector<std::string>& args,
                                       const std::filesystem::path& cwd, const std::vector<std::string>& environment) {
  return start_and_wait(program, args, cwd, 0, &environment);
}

const Bytes& installer_stub() {
  static const Bytes stub = read_file(IXTROVE_BINARY);
  return stub;
}

std::filesystem::path make_installer(const std::filesystem::path& path, const PackageContents& contents,
                                     const PackageLayout& layout) {
  // A copy, so the cached stub stays unchanged; its size is passed on as the length of what
  // precedes the package.
  Bytes bytes = installer_stub();
  std::string error;
  if (!write_package(contents, static_cast<std::uint32_t>(bytes.size()), bytes, error, layout)) {
    throw std::runtime_error("package: " + error);
  }
  write_file(path, bytes);
  make_executable(path.string());
  return path;
}

std::string usage_text(const std::string& base, bool bare) {
  return "\nUsage: " + base + " [GP2 directory] [Options]\n" +
         (bare ? "       " + base + " ADDON.EXE [GP2 directory] [Options]\n" : std::string()) +
         "\n"
         "        -D   No Car/Driver Data\n"
         "        -G   No Game Settings\n"
         "        -C   No Car Jams\n"
         "        -H   No Helmet Jam\n"
         "        -W   No Wheel Jams\n"
         "        -J   No Other Jams\n"
         "        -P   No Cockpits\n"
         "        -S   No Sound Effects\n"
         "        -U   Undo Last Install\n"
         "        -L   List Installs\n"
         "        -F   Display File Contents\n"
         "        -?   Help\n\n"
         "Eg: " +
         base + " C:\\GAMES\\GP2 -G -S\n\n";
}

}  // namespace ixtrove::testing
