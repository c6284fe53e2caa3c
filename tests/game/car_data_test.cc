#include "game/car_data.h"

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
struct Places {
  // Byte offsets into GP2.EXE. PLACES fills these fields by position and they share one type, so
  // reordering them without reordering its columns would still compile and point at the wrong
  // data.
  std::uint32_t driver_names, team_words_a, team_words_b, team_words_c, driver_words_ab, driver_words_c, car_drivers,
      team_bytes3, team_bytes16, team_index, general_switch;
};
// One row per GameVersion value, used directly as the index. Rows 0 and 5 are equal, and so are
// rows 3 and 4.
constexpr Places PLACES[7] = {
    {1950330, 1931284, 1931244, 1931644, 1931324, 1931484, 1950190, 1950230, 1992076, 1954095, 1951847},
    {1950382, 1931336, 1931296, 1931696, 1931376, 1931536, 1950242, 1950282, 1992140, 1954147, 1951899},
    {1950414, 1931368, 1931328, 1931728, 1931408, 1931568, 1950274, 1950314, 1992172, 1954179, 1951931},
    {1950378, 1931332, 1931292, 1931692, 1931372, 1931532, 1950238, 1950278, 1992124, 1954143, 1951895},
    {1950378, 1931332, 1931292, 1931692, 1931372, 1931532, 1950238, 1950278, 1992124, 1954143, 1951895},
    {1950330, 1931284, 1931244, 1931644, 1931324, 1931484, 1950190, 1950230, 1992076, 1954095, 1951847},
    {1950442, 1931396, 1931356, 1931756, 1931436, 1931596, 1950302, 1950342, 1992188, 1954207, 1951959},
};

TEST(CarDataTest, OffsetTablesMatchTheDecimalPlaces) {
  // Distance of each build's data from build 0, for example 1950330 + 52 = 1950382 for the driver
  // names of build 1.
  constexpr std::uint32_t BUILD_ADDITION[7] = {0, 52, 84, 48, 48, 0, 112};
  // The 16-byte team rows move by a different amount in builds 1 and 2 (64 and 96 instead of 52
  // and 84), so they need their own list.
  constexpr std::uint32_t BYTES16_ADDITION[7] = {0, 64, 96, 48, 48, 0, 112};
  for (std::size_t v = 0; v < 7; ++v) {
    SCOPED_TRACE(v);
    const Places& p = PLACES[v];
    EXPECT_EQ(DRIVER_NAMES_OFFSET[v], p.driver_names);
    EXPECT_EQ(TEAM_WORDS_A_OFFSET[v], p.team_words_a);
    EXPECT_EQ(TEAM_WORDS_B_OFFSET[v], p.team_words_b);
    EXPECT_EQ(TEAM_WORDS_C_OFFSET[v], p.team_words_c);
    EXPECT_EQ(DRIVER_WORDS_AB_OFFSET[v], p.driver_words_ab);
    EXPECT_EQ(DRIVER_WORDS_C_OFFSET[v], p.driver_words_c);
    EXPECT_EQ(CAR_DRIVERS_OFFSET[v], p.car_drivers);
    EXPECT_EQ(TEAM_BYTES3_OFFSET[v], p.team_bytes3);
    EXPECT_EQ(TEAM_BYTES16_OFFSET[v], p.team_bytes16);
    EXPECT_EQ(TEAM_INDEX_OFFSET[v], p.team_index);
    EXPECT_EQ(GENERAL_SWITCH_OFFSET[v], p.general_switch);

    for (const auto* table : {&DRIVER_NAMES_OFFSET, &TEAM_WORDS_A_OFFSET, &TEAM_WORDS_B_OFFSET, &TEAM_WORDS_C_OFFSET,
                              &DRIVER_WORDS_AB_OFFSET, &DRIVER_WORDS_C_OFFSET, &CAR_DRIVERS_OFFSET, &TEAM_BYTES3_OFFSET,
                              &TEAM_INDEX_OFFSET, &GENERAL_SWITCH_OFFSET}) {
      EXPECT_EQ((*table)[v], (*table)[0] + BUILD_ADDITION[v]);
    }
    EXPECT_EQ(TEAM_BYTES16_OFFSET[v], TEAM_BYTES16_OFFSET[0] + BYTES16_ADDITION[v]);
    // The gaps follow from 20 team rows per block: 20 rows of two car bytes take 40 bytes. The
    // names start 140 bytes on, after those 40, 60 bytes of three-byte team rows and the 40 bytes
    // that expected_files zeroes.
    EXPECT_EQ(TEAM_BYTES3_OFFSET[v], CAR_DRIVERS_OFFSET[v] + 40);
    EXPECT_EQ(DRIVER_NAMES_OFFSET[v], CAR_DRIVERS_OFFSET[v] + 140);
    // Same reasoning for the words: 20 team words take 40 bytes, and 40 driver records of 4 bytes
    // take 160, which gives the steps 80, 240 and 400.
    EXPECT_EQ(TEAM_WORDS_A_OFFSET[v], TEAM_WORDS_B_OFFSET[v] + 40);
    EXPECT_EQ(DRIVER_WORDS_AB_OFFSET[v], TEAM_WORDS_B_OFFSET[v] + 80);
    EXPECT_EQ(DRIVER_WORDS_C_OFFSET[v], TEAM_WORDS_B_OFFSET[v] + 240);
    EXPECT_EQ(TEAM_WORDS_C_OFFSET[v], TEAM_WORDS_B_OFFSET[v] + 400);
  }
}

// Body offsets of the fields.
constexpr std::size_t TEAM_WORD_A = 520, TEAM_SWITCH = 640, TEAM_INDEX = 1040, FIRST_DRIVER = 1060,
                      SECOND_DRIVER = 1080, CLEAR_FIRST = 1100, CLEAR_SECOND = 1120, FLIP_FIRST = 1140,
                      FLIP_SECOND = 1160, GENERAL = 2420;

// A body of noise with meaningful driver numbers and flags. Team rows 14..19
// hold values that would show wherever they were written.
Bytes car_body(bool switches_on) {
  // Noise makes a value copied from or to the wrong place visible; the fields whose values steer
  // the patch are overwritten below.
  Bytes body = testing::pattern_bytes(2483, 31);
  for (std::size_t i = 0; i < 20; ++i) {
    body[FIRST_DRIVER + i] = static_cast<std::uint8_t>(i + 1);
    body[SECOND_DRIVER + i] = static_cast<std::uint8_t>(i + 21);
    // Rows 0 to 13 start with all four flags clear, so the cases set further down are the sole
    // cleared or flipped cars among the teams that reach the game.
    for (std::size_t flags : {CLEAR_FIRST, CLEAR_SECOND, FLIP_FIRST, FLIP_SECOND}) body[flags + i] = i >= 14;
  }
  body[FIRST_DRIVER + 8] = 2;     // driver 2 drives for teams 1 and 8: team 8's first car wins
  body[SECOND_DRIVER + 3] = 5;    // driver 5 is team 4's first car and team 3's second: the second car wins
  body[FIRST_DRIVER + 10] = 0;    // out of range: no map entry (14421 is save data)
  body[SECOND_DRIVER + 11] = 41;  // out of range
  body[FIRST_DRIVER + 12] = 200;
  body[FLIP_FIRST + 12] = 1;  // 200 -> 72
  body[CLEAR_FIRST + 2] = 1;
  body[FLIP_FIRST + 2] = 1;                          // cleared, then flipped: 128
  body[CLEAR_SECOND + 5] = 7;                        // cleared: 0
  body[FLIP_SECOND + 0] = 0xFF;                      // 21 -> 149
  // Team words gain 0x8031 modulo 65536: 1000 is 0x03E8 and gives 0x8419, while 0x7FCF gives
  // 0x10000, which is cut to 0.
  testing::put_le16(body, TEAM_WORD_A, 1000);        // -> 0x8419
  testing::put_le16(body, TEAM_WORD_A + 2, 0x7FCF);  // -> 0
  body[TEAM_SWITCH] = 0;
  body[TEAM_SWITCH + 1] = 5;
  body[TEAM_INDEX] = 255;  // -> 0
  body[GENERAL] = switches_on ? 3 : 0;
  testing::put_le16(body, GENERAL + 5, 203);  // scaled: 203 * 324 + 392 wraps to 628
  body[GENERAL + 7] = switches_on ? 0x80 : 0;
  // The two values sit on either side of the sign bit, so both outcomes of widening this word to
  // 32 bits are covered.
  testing::put_le16(body, GENERAL + 13, switches_on ? 0xFFFF : 0x7FFF);
  return body;
}

std::uint16_t le16(const Bytes& body, std::size_t at) { return testing::get_le16(body, at); }

// Overwrites in place and checks no bounds: both ranges must already lie inside their buffers,
// because the file image is never resized.
void copy_into(Bytes& file, std::size_t at, const Bytes& body, std::size_t from, std::size_t size) {
  std::copy(body.begin() + static_cast<std::ptrdiff_t>(from), body.begin() + static_cast<std::ptrdiff_t>(from + size),
            file.begin() + static_cast<std::ptrdiff_t>(at));
}

// The driver number each car ends with: the body's number, 0 when cleared,
// with the top bit flipped when flipped.
std::uint8_t final_driver(const Bytes& body, std::size_t team, std::size_t car) {
  // Clearing comes before flipping, so a car with both flags ends as 0 ^ 0x80 = 128; the other
  // order would give 0. Any non-zero flag byte counts as set.
  std::uint8_t d = body[(car == 0 ? FIRST_DRIVER : SECOND_DRIVER) + team];
  if (body[(car == 0 ? CLEAR_FIRST : CLEAR_SECOND) + team] != 0) d = 0;
  if (body[(car == 0 ? FLIP_FIRST : FLIP_SECOND) + team] != 0) d ^= 0x80;
  return d;
}

// What the two game files hold after the body is patched in, built from the
// places in decimal (the fixed tables are left to their own test: their
// 0x12A910..0x12EF7D bytes are taken from the patched file).
void expected_files(const Bytes& body, GameVersion version, Bytes& exe, Bytes* save) {
  // Both images must hold the unpatched contents on entry, since just the patched places are
  // overwritten. A null save leaves the save file out.
  const Places& p = PLACES[version];
  // The body has 20 rows per team column, which is why the second 13-byte column starts at 260,
  // but the game files receive the first 14.
  for (std::size_t i = 0; i < 14; ++i) {
    copy_into(exe, p.driver_names + 960 + 13 * i, body, 13 * i, 13);
    copy_into(exe, p.driver_names + 1220 + 13 * i, body, 260 + 13 * i, 13);
    // The addition is done in int, and the cast brings it back to 16 bits so that it wraps as the
    // stored word does.
    testing::put_le16(exe, p.team_words_a + 2 * i, static_cast<std::uint16_t>(le16(body, 520 + 2 * i) + 0x8031));
    testing::put_le16(exe, p.team_words_b + 2 * i, static_cast<std::uint16_t>(le16(body, 560 + 2 * i) + 0x8031));
    testing::put_le16(exe, p.team_words_c + 2 * i, le16(body, 600 + 2 * i));
    // This byte is the inverse of the switch, 2 for zero and 0 for anything else, while the raw
    // switch value goes to a second place.
    exe[1238451 + 4 * i] = body[640 + i] == 0 ? 2 : 0;
    exe[1238504 + 4 * i] = body[640 + i];
    copy_into(exe, p.team_bytes3 + 3 * i, body, 660 + 3 * i, 3);
    copy_into(exe, p.team_bytes16 + 16 * i, body, 720 + 16 * i, 16);
    exe[p.team_index + i] = static_cast<std::uint8_t>(body[1040 + i] + 1);
    exe[p.car_drivers + 2 * i] = final_driver(body, i, 0);
    exe[p.car_drivers + 2 * i + 1] = final_driver(body, i, 1);
  }
  // These 40 zero bytes directly follow the 20 three-byte team rows: in build 0, 1950230 + 60 =
  // 1950290 = 1950330 - 40.
  std::fill_n(exe.begin() + p.driver_names - 40, 40, 0);
  for (std::size_t j = 0; j < 40; ++j) {
    copy_into(exe, p.driver_names + 24 * j, body, 1180 + 24 * j, 24);
    // The two body columns are interleaved in 4-byte records with their order swapped: the column
    // at 2140 lands in the upper word and the one at 2220 in the lower.
    testing::put_le16(exe, p.driver_words_ab + 4 * j + 2, le16(body, 2140 + 2 * j));
    testing::put_le16(exe, p.driver_words_ab + 4 * j, le16(body, 2220 + 2 * j));
    // The step is again 4 bytes, but one word is written, so the other two bytes of each record
    // keep their old contents.
    testing::put_le16(exe, p.driver_words_c + 4 * j, le16(body, 2300 + 2 * j));
  }
  exe[p.general_switch] = body[2420] != 0 ? 0xFF : 0xFE;
  testing::put_le16(exe, 678552, le16(body, 2421));
  testing::put_le16(exe, 678559, le16(body, 2423));
  // With the body's 203 this is 65772 + 392 = 66164, and 66164 - 65536 = 628.
  testing::put_le16(exe, 1280068, static_cast<std::uint16_t>(le16(body, 2425) * 324 + 392));
  exe[596851] = body[2427] != 0 ? 0xEB : 0x74;
  testing::put_le16(exe, 1282248, le16(body, 2428));
  testing::put_le16(exe, 1282252, le16(body, 2430));
  const std::uint16_t long_word = le16(body, 2433);
  // Sign extension to 32 bits: 0xFFFF becomes 0xFFFFFFFF and 0x7FFF stays 0x00007FFF.
  testing::put_le32(exe, 1282272, (long_word & 0x8000) ? 0xFFFF0000u | long_word : long_word);

  if (save == nullptr) return;
  Bytes& s = *save;
  s[6468] = body[2432];
  std::map<std::uint8_t, std::uint8_t> car_of_driver;  // later writes win
  // All first cars are entered before any second car, and this order decides who wins when a
  // driver number appears twice. Swapping the loops would change the result for driver 5. The key
  // is the body's number before clearing and flipping, unlike the car table written below.
  for (std::size_t car = 0; car < 2; ++car) {
    for (std::size_t i = 0; i < 14; ++i) {
      car_of_driver[body[(car == 0 ? FIRST_DRIVER : SECOND_DRIVER) + i]] = static_cast<std::uint8_t>(2 * i + car);
    }
  }
  // Numbers outside 1 to 40 may be in the map but are not looked up. A driver without a car gets
  // 0, the same value as team 0's first car.
  for (std::size_t d = 1; d <= 40; ++d) s[14421 + d] = car_of_driver.count(d) ? car_of_driver[d] : 0;
  for (std::size_t i = 0; i < 14; ++i) {
    s[14322 + 2 * i] = final_driver(body, i, 0);
    s[14323 + 2 * i] = final_driver(body, i, 1);
    copy_into(s, 14362 + 3 * i, body, 660 + 3 * i, 3);
    copy_into(s, 15422 + 13 * i, body, 13 * i, 13);
    copy_into(s, 15682 + 13 * i, body, 260 + 13 * i, 13);
  }
  for (std::size_t j = 0; j < 40; ++j) copy_into(s, 14462 + 24 * j, body, 1180 + 24 * j, 24);
}

struct Game : testing::StandInGame {
  explicit Game(bool with_save = true) : StandInGame(41, with_save) {}
  // Binds the inherited patch to patch_car_data. The qualified call is needed because this
  // overload hides the base one.
  Status patch(const Bytes& package, GameVersion version, bool save_usable, std::string& printed,
               std::int64_t* position = nullptr) {
    return StandInGame::patch(patch_car_data, package, version, save_usable, printed, position);
  }
};

// The fixed tables are written by their own function, tested on its own.
void take_fixed_tables(Bytes& expected, const Bytes& patched) {
  // The end is exclusive, one past the last table byte 0x12EF7D. Call this after expected_files
  // and before comparing, as it replaces whatever expected_files put in the range.
  std::copy(patched.begin() + 0x12A910, patched.begin() + 0x12EF7E, expected.begin() + 0x12A910);
}

TEST(CarDataTest, WritesBothFilesForTwoBuilds) {
  // Build 0 has no shift and build 6 has the largest; they also run with the general switches on
  // and off respectively.
  for (GameVersion version : {GameVersion{0}, GameVersion{6}}) {
    SCOPED_TRACE(static_cast<int>(version));
    Game game;
    // Patching has to succeed even though the EXE starts out read-only.
    ASSERT_TRUE(make_read_only(game.dos("GP2.EXE")));
    const Bytes body = car_body(version == 0);
    Bytes package = body;
    package.push_back(0xAA);  // the next section's first byte
    std::string printed;
    std::int64_t position = 0;
    // The position must stop at 2483 although one more byte follows, so the next section can be
    // read from there.
    EXPECT_TRUE(game.patch(package, version, true, printed, &position));
    EXPECT_EQ(printed, "...");
    EXPECT_EQ(position, 2483);

    const Bytes exe = testing::read_file(game.dir.file("GP2.EXE"));
    const Bytes save = testing::read_file(game.dir.file("F1GSTATE.SAV"));
    // Starting from the untouched images means that a stray write anywhere outside the copied
    // table range fails the comparison.
    Bytes expected_exe = game.exe;
    Bytes expected_save = game.save;
    expected_files(body, version, expected_exe, &expected_save);
    take_fixed_tables(expected_exe, exe);
    EXPECT_EQ(exe, expected_exe);
    EXPECT_EQ(save, expected_save);

    // Known transforms, read straight from the files.
    const Places& p = PLACES[version];
    EXPECT_EQ(testing::get_le16(exe, p.team_words_a), 0x8419);
    EXPECT_EQ(testing::get_le16(exe, p.team_words_a + 2), 0);
    EXPECT_EQ(exe[p.team_index], 0);
    // The switch bytes fall inside the range copied by take_fixed_tables, so these direct reads
    // are what checks them, for one zero and one non-zero switch.
    EXPECT_EQ(exe[1238451], 2);
    EXPECT_EQ(exe[1238504], 0);
    EXPECT_EQ(exe[1238451 + 4], 0);
    EXPECT_EQ(exe[1238504 + 4], 5);
    EXPECT_EQ(testing::get_le16(exe, 1280068), 628);
    EXPECT_EQ(exe[p.general_switch], version == 0 ? 0xFF : 0xFE);
    EXPECT_EQ(exe[596851], version == 0 ? 0xEB : 0x74);
    EXPECT_EQ(testing::get_le32(exe, 1282272), version == 0 ? 0xFFFFFFFFu : 0x00007FFFu);
    for (const Bytes* file : {&exe, &save}) {
      const std::size_t cars = file == &exe ? p.car_drivers : 14322;
      EXPECT_EQ((*file)[cars + 2 * 2], 128);      // cleared and flipped
      EXPECT_EQ((*file)[cars + 2 * 12], 72);      // 200 flipped
      EXPECT_EQ((*file)[cars + 2 * 0 + 1], 149);  // 21 flipped
      EXPECT_EQ((*file)[cars + 2 * 5 + 1], 0);    // cleared
      EXPECT_EQ((*file)[cars + 2 * 10], 0);       // out of range, stored as it is
      EXPECT_EQ((*file)[cars + 2 * 11 + 1], 41);
    }
    // Driver-to-car map entries.
    EXPECT_EQ(save[14421 + 2], 16);  // team 8's first car, written after team 1's
    EXPECT_EQ(save[14421 + 5], 7);   // team 3's second car, written after team 4's first
    EXPECT_EQ(save[14421 + 3], 4);   // team 2's first car: the entry stays when the number is cleared
    EXPECT_EQ(save[14421 + 21], 1);  // team 0's second car
    EXPECT_EQ(save[14421 + 15], 0);  // team row 14 never reaches the game
  }
}

TEST(CarDataTest, SaveFileUntouchedWhenNotUsableOrNotOpenable) {
  const Bytes body = car_body(true);
  struct Case {
    const char* name;
    bool save_present;
    const char* printed;
  };
  const Case cases[] = {
      {"not usable", true, "..."},
      {"usable but missing", false, "....(F1GSTATE.SAV?).."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game game(c.save_present);
    std::string printed;
    // The flag is the opposite of the file's presence: an existing save is declared unusable, and
    // a missing one is declared usable. Either way the call succeeds and the EXE is patched in
    // full.
    EXPECT_TRUE(game.patch(body, 3, !c.save_present, printed));
    EXPECT_EQ(printed, c.printed);
    const Bytes exe = testing::read_file(game.dir.file("GP2.EXE"));
    Bytes expected_exe = game.exe;
    expected_files(body, 3, expected_exe, nullptr);
    take_fixed_tables(expected_exe, exe);
    EXPECT_EQ(exe, expected_exe);
    if (c.save_present) {
      EXPECT_EQ(testing::read_file(game.dir.file("F1GSTATE.SAV")), game.save);
    } else {
      // A missing save must not be created by the attempt to open it.
      EXPECT_FALSE(path_exists(game.dos("F1GSTATE.SAV")));
    }
  }
}

TEST(CarDataTest, NothingIsWrittenWithoutAWholeBodyOrAGameFile) {
  {
    Game game;
    Bytes body = car_body(true);
    // One byte short of a whole body, which must be noticed before either game file is changed.
    body.resize(2482);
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
    // Starts at -1 so that the 0 expected below must have come from the call.
    std::int64_t position = -1;
    EXPECT_EQ(game.patch(car_body(true), 0, true, printed, &position),
              failure(Operation::OPEN, ENOENT, game.dos("GP2.EXE")));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(position, 0);  // nothing read from the package
    EXPECT_EQ(testing::read_file(game.dir.file("F1GSTATE.SAV")), game.save);
  }
}

}  // namespace
}  // namespace ixtrove
