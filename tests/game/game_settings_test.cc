#include "game/game_settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "game/game_fixture.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::Bytes;
using testing::ConsoleCapture;
using testing::TempDir;

// Build-dependent places, written out in decimal so that a slip in the hex tables shows.
constexpr std::uint32_t SHORT_DECIMAL[7] = {1951848, 1951900, 1951932, 1951896, 1951896, 1951848, 1951960};
constexpr std::uint32_t LONG_DECIMAL[7] = {1954061, 1954113, 1954145, 1954109, 1954109, 1954061, 1954173};

// Besides the decimal values, this pins two relations: the long table lies 2213 bytes behind the
// short one in each build, and builds 0 and 5, like 3 and 4, share their places.
TEST(GameSettingsTest, OffsetTablesMatchTheDecimalPlaces) {
  for (std::size_t v = 0; v < 7; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(SHORT_TABLE_OFFSET[v], SHORT_DECIMAL[v]);
    EXPECT_EQ(LONG_TABLE_OFFSET[v], LONG_DECIMAL[v]);
    EXPECT_EQ(LONG_TABLE_OFFSET[v], SHORT_TABLE_OFFSET[v] + 2213);
  }
  EXPECT_EQ(SHORT_TABLE_OFFSET[0], SHORT_TABLE_OFFSET[5]);
  EXPECT_EQ(SHORT_TABLE_OFFSET[3], SHORT_TABLE_OFFSET[4]);
  EXPECT_EQ(LONG_TABLE_OFFSET[0], LONG_TABLE_OFFSET[5]);
  EXPECT_EQ(LONG_TABLE_OFFSET[3], LONG_TABLE_OFFSET[4]);
}

struct Switches {
  std::uint16_t branch_a, branch_b, call;
};

// A body whose value words carry noise in their high bytes.
Bytes settings_body(Switches s) {
  // By word index: 0 to 4 are plain values, 5 and 9 go to the save file, 6 to 8 are the switches,
  // 10 to 25 the short table and 26 to 51 the long table.
  Bytes body = testing::pattern_bytes(104, 21);
  testing::put_le16(body, 12, s.branch_a);
  testing::put_le16(body, 14, s.branch_b);
  testing::put_le16(body, 16, s.call);
  testing::put_le16(body, 20, 0x01FF);  // first short_table entry writes 0xFF
  testing::put_le16(body, 52, 0x0100);  // first long_table entry writes 0x00
  return body;
}

// The 73 GP2.EXE bytes the body puts in place, at their decimal offsets.
Bytes expected_exe(Bytes exe, const Bytes& body, GameVersion version) {
  auto low = [&](std::size_t word) { return body[2 * word]; };
  // Looks at all 16 bits, unlike `low`: 0x0100 counts as set although its low byte is 0.
  auto set = [&](std::size_t word) { return testing::get_le16(body, 2 * word) != 0; };
  for (std::size_t i = 0; i < 5; ++i) exe[1224468 + i] = low(i);
  // Word 6 drives two places. When it is clear they differ in their second byte, 0x38 here and
  // 0x5C at the other.
  const Bytes a1 = set(6) ? Bytes{0x90, 0x90} : Bytes{0x72, 0x38};
  const Bytes a2 = set(6) ? Bytes{0x90, 0x90} : Bytes{0x72, 0x5C};
  std::copy(a1.begin(), a1.end(), exe.begin() + 1029530);
  std::copy(a2.begin(), a2.end(), exe.begin() + 1078954);
  exe[937730] = set(7) ? 0xEB : 0x74;
  // The other way round from word 6: here a clear switch gives the 0x90 filling and a set one the
  // instruction bytes.
  const Bytes call = set(8) ? Bytes{0xE8, 0x49, 0xFF, 0xFF, 0xFF} : Bytes(5, 0x90);
  std::copy(call.begin(), call.end(), exe.begin() + 678669);
  for (std::size_t i = 0; i < 16; ++i) {
    exe[SHORT_DECIMAL[version] + i] = low(10 + i);
    // Each short-table byte is stored twice. The second copy starts 1991 bytes on with a stride of
    // 7, so its last byte lies at +2096, still in front of the long table at +2213.
    exe[SHORT_DECIMAL[version] + 1991 + 7 * i] = low(10 + i);
  }
  for (std::size_t i = 0; i < 26; ++i) exe[LONG_DECIMAL[version] + i] = low(26 + i);
  return exe;
}

// Fixes the seed and the step, hiding the base class's patch. As the seed is the same, all Game
// objects start from identical GP2.EXE bytes.
struct Game : testing::StandInGame {
  explicit Game(bool with_save = true) : StandInGame(1, with_save) {}
  Status patch(const Bytes& package, GameVersion version, bool save_usable, std::string& printed,
               std::int64_t* position = nullptr) {
    return StandInGame::patch(patch_game_settings, package, version, save_usable, printed, position);
  }
};

TEST(GameSettingsTest, WritesExactlyItsPlaces) {
  struct Case {
    GameVersion version;
    Switches switches;
    bool save_usable;
  };
  const Case cases[] = {
      {0, {0x0100, 0x0100, 0x0100}, true},  // high byte only: set
      {2, {0, 0, 0}, true},
      {6, {1, 0, 0x8000}, false},
      {3, {0, 0xFFFF, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    Game game;
    // Both files start read-only, so the step has to make them writable itself.
    ASSERT_TRUE(make_read_only(game.dos("GP2.EXE")));
    ASSERT_TRUE(make_read_only(game.dos("F1GSTATE.SAV")));
    const Bytes body = settings_body(c.switches);
    std::string printed;
    EXPECT_TRUE(game.patch(body, c.version, c.save_usable, printed));
    // The fourth dot belongs to the save file, which is skipped when it is not usable.
    EXPECT_EQ(printed, c.save_usable ? "...." : "...");

    const Bytes exe = testing::read_file(game.dir.file("GP2.EXE"));
    EXPECT_EQ(exe, expected_exe(game.exe, body, c.version));
    EXPECT_EQ(exe[SHORT_DECIMAL[c.version]], 0xFF);
    EXPECT_EQ(exe[LONG_DECIMAL[c.version]], 0x00);
    EXPECT_EQ(exe[937731], game.exe[937731]);  // the jump's distance byte stays

    // Two bytes change, from words 5 and 9. The checksum tail is expected to stay as it was, so
    // this step does not bring it up to date; write_save_checksum does that.
    Bytes save = game.save;
    if (c.save_usable) {
      save[6464] = body[10];
      save[647] = body[18];
    }
    EXPECT_EQ(testing::read_file(game.dir.file("F1GSTATE.SAV")), save);
  }
}

TEST(GameSettingsTest, BuildsThatShareTheirPlacesGetTheSamePatch) {
  const Bytes body = settings_body({1, 1, 1});
  for (auto [first, second] : {std::pair<GameVersion, GameVersion>{0, 5}, {3, 4}}) {
    Game a, b;
    std::string printed;
    ASSERT_TRUE(a.patch(body, first, true, printed));
    ASSERT_TRUE(b.patch(body, second, true, printed));
    EXPECT_EQ(testing::read_file(a.dir.file("GP2.EXE")), testing::read_file(b.dir.file("GP2.EXE")));
  }
}

// The save file is declared usable but does not exist. The step still succeeds with GP2.EXE fully
// patched, and must not create the file.
TEST(GameSettingsTest, SaveFileThatCannotBeOpenedIsOnlyAWarning) {
  Game game(false);
  const Bytes body = settings_body({0, 0, 0});
  std::string printed;
  EXPECT_TRUE(game.patch(body, 1, true, printed));
  EXPECT_EQ(printed, "......(F1GSTATE.SAV?)");
  EXPECT_EQ(testing::read_file(game.dir.file("GP2.EXE")), expected_exe(game.exe, body, 1));
  EXPECT_FALSE(path_exists(game.dos("F1GSTATE.SAV")));
}

TEST(GameSettingsTest, NothingIsWrittenWithoutAWholeBodyOrAGameFile) {
  {
    Game game;
    Bytes body = settings_body({1, 1, 1});
    body.pop_back();
    std::string printed;
    // The package ends inside the body.
    EXPECT_EQ(game.patch(body, 0, true, printed), failure(Operation::READ, 0));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(testing::read_file(game.dir.file("GP2.EXE")), game.exe);
    EXPECT_EQ(testing::read_file(game.dir.file("F1GSTATE.SAV")), game.save);
  }
  {
    Game game;
    ASSERT_TRUE(remove_file(game.dos("GP2.EXE")));
    std::string printed;
    EXPECT_EQ(game.patch(settings_body({1, 1, 1}), 0, true, printed),
              failure(Operation::OPEN, ENOENT, game.dos("GP2.EXE")));
    // The one dot shows that the body was read before GP2.EXE was opened. The save file comes
    // later still, so it is untouched.
    EXPECT_EQ(printed, ".");
    EXPECT_EQ(testing::read_file(game.dir.file("F1GSTATE.SAV")), game.save);
  }
}

}  // namespace
}  // namespace ixtrove
