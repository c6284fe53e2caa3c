#include "game/fixed_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::Bytes;
using testing::TempDir;

using Values = std::array<std::int16_t, 33>;

// 1240952 is where the closing run of three words starts. The 64 bytes leave 58 behind the run, so
// a write past its end would show too.
constexpr std::size_t EXE_LENGTH = 1240952 + 64;

// What the tables hold for `v`, written out slot by slot at their decimal
// offsets.
Bytes expected_tables(Bytes exe, const Values& v, std::uint16_t minimum) {
  // The cast keeps the low 16 bits, so negative entries land in two's complement: -2 is stored as
  // 0xFFFE.
  auto put = [&](std::size_t offset, int value) { testing::put_le16(exe, offset, static_cast<std::uint16_t>(value)); };
  exe[1223920] = 12;
  // Entries 6 and 13 each fill two slots: entry 6 goes to slots 2 and 8, entry 13 to slots 4 and
  // 15.
  const int a[20] = {v[0], v[1], v[6],  v[2],  v[13], v[3],  v[4],  v[5],  v[6],  v[7],
                     v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17]};
  // Same order as `a`, but slots 0 to 8 get an addition: 12 in slots 6 and 8, 16 in the others.
  // From slot 9 on the two tables agree.
  const int b[20] = {v[0] + 16, v[1] + 16, v[6] + 16, v[2] + 16, v[13] + 16, v[3] + 16, v[4] + 12,
                     v[5] + 16, v[6] + 12, v[7],      v[8],      v[9],       v[10],     v[11],
                     v[12],     v[13],     v[14],     v[15],     v[16],      v[17]};
  for (std::size_t i = 0; i < 20; ++i) {
    // Slots lie 4 bytes apart and take 2, so the 2 bytes between them must keep their old
    // contents.
    put(1223012 + 4 * i, a[i]);
    put(1222928 + 4 * i, b[i]);
  }
  const int c[16] = {v[18], v[18], v[19], v[20], v[21], v[22], v[23], v[24],
                     v[25], v[26], v[27], v[28], v[29], v[29], v[30], v[30]};
  for (std::size_t i = 0; i < 16; ++i) put(1223893 + 8 * i, c[i]);
  for (std::size_t i = 0; i < 4; ++i) put(1223861 + 4 * i, minimum);
  return exe;
}

TEST(FixedTablesTest, FillsEveryTableSlotBySlot) {
  struct Case {
    const char* name;
    std::array<std::int16_t, 13> words18to30;
    std::int16_t v31;
    std::int16_t v32;
    std::uint16_t minimum;      // table D
    std::uint16_t half_of_v32;  // third word of the run
  };
  // `minimum` is the smallest of v[18] to v[30] compared as signed words: in the second case
  // -32768 wins, although 100 is smaller when read unsigned. The half rounds toward zero: 7 gives
  // 3, and -3 gives -1 (0xFFFF), where an arithmetic shift would give -2.
  const Case cases[] = {
      {"all at least 3584",
       {3584, 4000, 30000, 3585, 3600, 9999, 32767, 5000, 4096, 3700, 3584, 8000, 12345},
       1234,
       7,
       3584,
       3},
      {"0x8000 is the smallest",
       {500, -32768, 3000, 4000, 100, -1, 200, 300, 400, 500, 600, 700, 800},
       -2,
       -3,
       0x8000,
       0xFFFF},
      {"smallest positive",
       {5000, 4000, 3000, 2000, 1000, 100, 7000, 3584, 3583, 101, 999, 4321, 65},
       0,
       -32768,
       65,
       static_cast<std::uint16_t>(-16384)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Values v{};
    // Distinct bytes, entry 0 at 255 and entry 6 at 10 so the additions and
    // the repeated slots show.
    for (std::size_t k = 0; k < 18; ++k) v[k] = static_cast<std::int16_t>(40 + 11 * k);
    // 255 + 16 = 271 needs both bytes of the slot; an addition kept to one byte would leave 15.
    v[0] = 255;
    v[6] = 10;
    for (std::size_t k = 0; k < 13; ++k) v[18 + k] = c.words18to30[k];
    v[31] = c.v31;
    v[32] = c.v32;

    TempDir dir;
    const Bytes before = testing::pattern_bytes(EXE_LENGTH, 11);
    testing::write_file(dir.file("GP2.EXE"), before);
    PlacedWrites exe;
    ASSERT_TRUE(exe.open({}, dir.file("GP2.EXE")));
    EXPECT_TRUE(patch_fixed_tables(exe, v));
    ASSERT_TRUE(commit_places(exe));
    ASSERT_TRUE(exe.close());

    Bytes expected = expected_tables(before, v, c.minimum);
    testing::put_le16(expected, 1240952, static_cast<std::uint16_t>(c.v31));
    testing::put_le16(expected, 1240954, static_cast<std::uint16_t>(c.v32));
    testing::put_le16(expected, 1240956, c.half_of_v32);
    const Bytes after = testing::read_file(dir.file("GP2.EXE"));
    EXPECT_EQ(after, expected);
    // Known values, read straight from the file.
    EXPECT_EQ(testing::get_le16(after, 1223012), 255);      // table A slot 0
    EXPECT_EQ(testing::get_le16(after, 1222928), 271);      // table B slot 0
    EXPECT_EQ(testing::get_le16(after, 1222928 + 8), 26);   // table B slot 2: entry 6 + 16
    EXPECT_EQ(testing::get_le16(after, 1222928 + 32), 22);  // table B slot 8: entry 6 + 12
  }
}

// The file has room for the first word of the run at 1240952 but not for the other two. The patch
// call still succeeds and commit_places is what fails, without having written the tables that
// would fit. File and values are all zero, so among the bytes in range the 12 at 1223920 is what
// would betray an early write.
TEST(FixedTablesTest, FileEndingInsideTheTablesIsLeftAlone) {
  TempDir dir;
  // Ends inside the last run of words.
  const Bytes before(1240954, 0);
  testing::write_file(dir.file("GP2.EXE"), before);
  PlacedWrites exe;
  ASSERT_TRUE(exe.open({}, dir.file("GP2.EXE")));
  EXPECT_TRUE(patch_fixed_tables(exe, Values{}));
  EXPECT_FALSE(commit_places(exe));
  exe.close();
  EXPECT_EQ(testing::read_file(dir.file("GP2.EXE")), before);
}

}  // namespace
}  // namespace ixtrove
