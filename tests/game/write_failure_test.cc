// Game-file writes that the system refuses must fail the step. The steps run
// in a child process whose file-size limit lies below the patched places, so
// every write there is refused (EFBIG) while the files still open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "game/car_data.h"
#include "game/game_settings.h"
#include "game/save_checksum.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::Bytes;
using testing::TempDir;

// Runs `step` in a child process limited to files of `limit` bytes and
// returns its result, or -1 when the child did not end normally.
int run_limited(rlim_t limit, const std::function<bool()>& step) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit size_limit{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(2);
    testing::ConsoleCapture quiet;
    _exit(step() ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(WriteFailureTest, RefusedWritesFailTheStep) {
  TempDir dir;
  const std::string game_dir = dir.path().string();
  testing::write_file(dir.file("GP2.EXE"), Bytes(2000000, 0));
  testing::write_file(dir.file("F1GSTATE.SAV"), Bytes(15946, 0));
  testing::write_file(dir.file("car"), testing::pattern_bytes(2483, 1));
  testing::write_file(dir.file("settings"), testing::pattern_bytes(104, 2));

  const auto car_data = [&] {
    File package = File::open_native(dir.file("car"), "rb");
    return patch_car_data(package, game_dir, 2, true);
  };
  const auto game_settings = [&] {
    File package = File::open_native(dir.file("settings"), "rb");
    return patch_game_settings(package, game_dir, 4, true);
  };
  const auto checksum = [&] { return write_save_checksum(game_dir + "\\F1GSTATE.SAV"); };

  struct Case {
    const char* name;
    std::function<bool()> step;
    rlim_t limit;
    int result;
  };
  const Case cases[] = {
      // Every GP2.EXE place lies above 500000 bytes, the save-file tail above 15000.
      {"car data", car_data, 500000, 0},
      {"game settings", game_settings, 500000, 0},
      {"checksum", checksum, 15000, 0},
      {"car data, no limit", car_data, RLIM_INFINITY, 1},
      {"game settings, no limit", game_settings, RLIM_INFINITY, 1},
      {"checksum, no limit", checksum, RLIM_INFINITY, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_limited(c.limit, c.step), c.result);
  }
}

}  // namespace
}  // namespace ixtrove
