// The title band as a real terminal emulator shows it, and its absence when
// standard output is not a terminal; add-on texts in code page 437 as a real
// UTF-8 terminal shows them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"
#include "standin/game_tree.h"
#include "support/dos_text.h"
#include "support/installer_run.h"
#include "support/terminal_screen.h"
#include "support/title_band.h"

namespace ixtrove {
namespace {

using testing::RunResult;
using testing::TempDir;
using testing::TerminalScreen;

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string candidate = std::string(rest.substr(0, colon)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return "";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A tmux server of its own (socket named after this process), with no user
// configuration; killed with everything in it when the object goes.
class TmuxServer {
 public:
  TmuxServer(std::string tmux, const std::string& name, std::filesystem::path cwd)
      : tmux_(std::move(tmux)), socket_("ixtrove-" + name + "-" + std::to_string(::getpid())), cwd_(std::move(cwd)) {}
  ~TmuxServer() {
    // The server leaves its socket file behind.
    const RunResult socket = run({"display-message", "-p", "#{socket_path}"});
    run({"kill-server"});
    if (socket.exit_code == 0 && socket.out.size() > 1) ::unlink(socket.out.substr(0, socket.out.size() - 1).c_str());
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  RunResult run(const std::vector<std::string>& command) const {
    return testing::run_program(tmux_, args(command), cwd_);
  }

  // Starts the server with a detached session running `shell_command`. The
  // server lives on after this tmux call, so it is given no pipe to hold open:
  // what the call writes goes to a file and is returned as `err`.
  RunResult start(int columns, int rows, const std::string& shell_command) const {
    const std::vector<std::string> command =
        args({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), shell_command});
    const std::filesystem::path log = cwd_ / "tmux-start.log";
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || ::chdir(cwd_.c_str()) != 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      // The server runs the session's command with $SHELL, which for the
      // account running the tests may be one that refuses to run anything.
      ::setenv("SHELL", "/bin/sh", 1);
      std::vector<char*> argv;
      for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(tmux_.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    RunResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::error_code error;
    if (std::filesystem::exists(log, error)) {
      const testing::Bytes bytes = testing::read_file(log);
      result.err.assign(bytes.begin(), bytes.end());
    }
    return result;
  }

 private:
  std::vector<std::string> args(const std::vector<std::string>& command) const {
    std::vector<std::string> all{"tmux", "-L", socket_, "-f", "/dev/null"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  std::string tmux_;
  std::string socket_;
  std::filesystem::path cwd_;
};

TEST(BannerE2eTest, RealTerminalShowsTheBandAbove80And120ColumnOutput) {
  const std::string tmux = find_on_path("tmux");
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed (Debian package tmux)";
  // A tmux around the test run must not take part.
  ::unsetenv("TMUX");
  ::unsetenv("TMUX_PANE");

  const std::string base = usage_base_name(IXTROVE_BINARY);
  const std::vector<std::string> usage = lines_of(testing::usage_text(base, /*bare=*/true));
  const std::string last_line = "Eg: " + base;

  for (int columns : {80, 120}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    TempDir dir;
    TmuxServer server(tmux, "banner" + std::to_string(columns), dir.path());
    // The sleep keeps the pane open for reading; the server is killed long before.
    const std::string command = "'" + std::string(IXTROVE_BINARY) + "' -?; sleep 30";
    const RunResult started = server.start(columns, 30, command);
    ASSERT_EQ(started.exit_code, 0) << started.err;
    RunResult size = server.run({"display-message", "-p", "#{pane_width} #{pane_height}"});
    ASSERT_EQ(size.out, std::to_string(columns) + " 30\n") << size.err;

    RunResult plain;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      plain = server.run({"capture-pane", "-p"});
      if (plain.out.find(last_line) != std::string::npos) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no usage text on the screen:\n" << plain.out;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const RunResult coloured = server.run({"capture-pane", "-p", "-e", "-N"});
    ASSERT_EQ(coloured.exit_code, 0) << coloured.err;

    // Redraw the captured screen, colours included, and check the redraw
    // against tmux's plain text so that the model and tmux agree.
    const std::vector<std::string> plain_rows = lines_of(plain.out);
    const std::vector<std::string> coloured_rows = lines_of(coloured.out);
    ASSERT_EQ(plain_rows.size(), 30u);
    ASSERT_EQ(coloured_rows.size(), 30u);
    TerminalScreen screen(columns, 30);
    for (std::size_t row = 0; row < coloured_rows.size(); ++row) {
      screen.feed(coloured_rows[row]);
      if (row + 1 < coloured_rows.size()) screen.feed("\r\n");
    }
    EXPECT_TRUE(screen.unknown().empty());
    for (int row = 1; row <= 30; ++row) {
      std::string chars = screen.chars(row);
      chars.erase(chars.find_last_not_of(' ') + 1);
      EXPECT_EQ(chars, plain_rows[static_cast<std::size_t>(row - 1)]) << "row " << row;
    }

    testing::expect_title_band(screen);
    for (std::size_t i = 0; i < usage.size(); ++i) {
      testing::expect_plain_row(screen, 6 + static_cast<int>(i), usage[i]);
    }
  }
}

// The screen of a UTF-8 terminal shows the frame, the accented names and the
// degree sign as the add-on's author drew them in code page 437; the same from
// the statically linked installer that ships.
void expect_dos_text_on_utf8_terminal(const std::string& tmux, const std::string& stub) {
  TempDir dir;
  standin::make_game_tree(dir.path() / "GP2");
  PackageContents contents;
  contents.message = message_text(testing::DOS_MESSAGE_437);
  contents.car_jams.push_back(JamItem{testing::DOS_JAM_NAME_437, testing::pattern_bytes(300, 7), 0, 0});
  testing::Bytes installer = testing::read_file(stub);
  std::string error;
  ASSERT_TRUE(write_package(contents, static_cast<std::uint32_t>(installer.size()), installer, error)) << error;
  testing::write_file(dir.path() / "ADDON.EXE", installer);
  make_executable((dir.path() / "ADDON.EXE").string());

  TmuxServer server(tmux, "text", dir.path());
  const std::string command = "LC_ALL=C.UTF-8 ./ADDON.EXE GP2; sleep 30";
  const RunResult started = server.start(80, 30, command);
  ASSERT_EQ(started.exit_code, 0) << started.err;
  RunResult plain;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    plain = server.run({"capture-pane", "-p"});
    if (plain.out.find("Successfully!") != std::string::npos) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no summary line on the screen:\n" << plain.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Below the band (rows 1 to 5); the tab reaches column 9.
  const std::vector<std::string> expected = {
      "\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
      "\u2557",
      "\u2551 J\u00E9r\u00F4me M\u00FCller   \u2551",
      "\u2551       Track 25\u00B0C\u2551",
      "\u255A\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
      "\u255D",
      "",
      "",
      "Patching Car Jam(s)",
      "  M\u00DCLLER.JAM....Done!",
      "",
      "All Game Files Have Been Patched Successfully!",
  };
  const std::vector<std::string> rows = lines_of(plain.out);
  ASSERT_GE(rows.size(), 5 + expected.size()) << plain.out;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[5 + i], expected[i]) << "row " << 6 + i;
}

TEST(BannerE2eTest, Utf8TerminalShowsDosTextAsDrawn) {
  const std::string tmux = find_on_path("tmux");
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  ::unsetenv("TMUX");
  ::unsetenv("TMUX_PANE");

  std::vector<std::string> stubs = {IXTROVE_BINARY};
#ifdef IXTROVE_STUB_BINARY
  stubs.push_back(IXTROVE_STUB_BINARY);
#endif
  for (const std::string& stub : stubs) {
    SCOPED_TRACE(stub);
    expect_dos_text_on_utf8_terminal(tmux, stub);
  }
}

TEST(BannerE2eTest, RedirectedOutputCarriesNoByteOfTheBand) {
  TempDir dir;
  PackageContents contents;
  contents.message = message_text("Thanks for trying this add-on.");
  const std::string installer = testing::make_installer(dir.path() / "addon", contents).string();

  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
  };
  const Case cases[] = {
      {{"addon", "-?"}, testing::usage_text("addon"), 0},
      {{"addon", "-D", "-G", "-C", "-H", "-W", "-J", "-P", "-S"}, "Nothing To Do!\n" + testing::usage_text("addon"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult result = testing::run_program(installer, c.args, dir.path());
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
}

}  // namespace
}  // namespace ixtrove
