// Game-file writes that the system refuses must fail the step. The steps run
// in a child process whose file-size limit lies below the patched places, so
// every write there is refused (EFBIG) while the files still open.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <functional>
#include <string>

#include "game/car_data.h"
#include "game/game_settings.h"
#include "game/save_checksum.h"
#include "support/file_size_limit.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::Bytes;
using testing::TempDir;

TEST(WriteFailureTest, RefusedWritesFailTheStep) {
  TempDir dir;
  const std::string game_dir = dir.path().string();
  testing::write_file(dir.file("GP2.EXE"), Bytes(2000000, 0));
  testing::write_file(dir.file("F1GSTATE.SAV"), Bytes(15946, 0));
  testing::write_file(dir.file("car"), testing::pattern_bytes(2483, 1));
  testing::write_file(dir.file("settings"), testing::pattern_bytes(104, 2));

  const auto car_data = [&] {
    File package = File::open_native(dir.file("car"), "rb");
    return patch_car_data({}, package, game_dir, 2, true);
  };
  const auto game_settings = [&] {
    File package = File::open_native(dir.file("settings"), "rb");
    return patch_game_settings({}, package, game_dir, 4, true);
  };
  const auto checksum = [&] { return write_save_checksum({}, game_dir + "\\F1GSTATE.SAV"); };

  struct Case {
    const char* name;
    std::function<Status()> step;
    std::uint64_t limit;
    Status result;
  };
  // Every GP2.EXE place lies above 500000 bytes, the save-file tail above
  // 15000: the positioned write there is refused, and the step says so.
  const Status exe_refused = failure(Operation::WRITE, EFBIG, game_dir + "\\GP2.EXE");
  const Status save_refused = failure(Operation::WRITE, EFBIG, game_dir + "\\F1GSTATE.SAV");
  const Case cases[] = {
      {"car data", car_data, 500000, exe_refused},
      {"game settings", game_settings, 500000, exe_refused},
      {"checksum", checksum, 15000, save_refused},
      {"car data, no limit", car_data, RLIM_INFINITY, {}},
      {"game settings, no limit", game_settings, RLIM_INFINITY, {}},
      {"checksum, no limit", checksum, RLIM_INFINITY, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Status> result = testing::run_with_file_size_limit(c.limit, c.step);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.result);
  }
}

}  // namespace
}  // namespace ixtrove
