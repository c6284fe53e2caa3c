/*
 * Checks the four-byte tail of the save file: two little-endian words, a byte sum and then a
 * rotating sum, over all bytes in front of them. with_tail builds correct files from
 * compute_save_checksum, whose own results are pinned by worked examples. The verify, write and
 * length functions then run on real files, with contents, printed dots and the read-only state
 * checked.
 */
#include "game/save_checksum.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::Bytes;
using testing::ConsoleCapture;
using testing::TempDir;

// `covered` followed by its correct tail.
Bytes with_tail(Bytes covered) {
  // Summed before anything is appended, as the tail does not cover itself.
  const SaveChecksumTail sum = compute_save_checksum(covered.data(), covered.size());
  testing::append_le16(covered, sum.byte_sum);
  testing::append_le16(covered, sum.rotate_sum);
  return covered;
}

TEST(SaveChecksumTest, WorkedExamples) {
  struct Case {
    Bytes covered;
    std::uint16_t byte_sum;
    std::uint16_t rotate_sum;
  };
  // For "abc" the byte sum is 0x61 + 0x62 + 0x63 = 0x0126. The second sum fits rotating 16 bits
  // left by 3 and then adding the next byte: 0x61, then 0x0308 + 0x62 = 0x036A, then 0x1B50 + 0x63
  // = 0x1BB3. Ten 0xFF bytes are enough for bits to wrap round from the top.
  const Case cases[] = {
      {testing::bytes_of("abc"), 0x0126, 0x1BB3},
      {Bytes(10, 0xFF), 0x09F6, 0xD22D},
      {Bytes{}, 0, 0},
  };
  for (const Case& c : cases) {
    const SaveChecksumTail sum = compute_save_checksum(c.covered.data(), c.covered.size());
    EXPECT_EQ(sum.byte_sum, c.byte_sum);
    EXPECT_EQ(sum.rotate_sum, c.rotate_sum);
  }
}

TEST(SaveChecksumTest, VerifyComparesTheTailWithTheCoveredBytes) {
  // Large enough that the covered bytes are read in several pieces.
  const Bytes good = with_tail(testing::pattern_bytes(15946 - 4, 3));
  Bytes swapped = good;
  // Exchanges the two sums, so a check that ignores their order would accept the file.
  std::swap_ranges(swapped.end() - 4, swapped.end() - 2, swapped.end() - 2);
  Bytes changed = good;
  changed[9000] ^= 0x01;
  struct Case {
    const char* name;
    Bytes contents;
    bool accepted;
  };
  // A four-byte file is all tail. It covers nothing, both sums are 0, and so four zero bytes
  // match. With three bytes there is no whole tail, and the zeros do not help.
  const Case cases[] = {
      {"matching tail", good, true},
      {"words swapped", swapped, false},
      {"covered byte changed", changed, false},
      {"four zero bytes", Bytes(4, 0), true},
      {"four bytes, not zero", Bytes{0, 0, 0, 1}, false},
      {"shorter than the tail", Bytes(3, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::write_file(dir.file("F1GSTATE.SAV"), c.contents);
    ConsoleCapture capture;
    EXPECT_EQ(verify_save_checksum({}, dir.path().string() + "\\F1GSTATE.SAV"), c.accepted);
    EXPECT_EQ(capture.text(), "");
  }
}

TEST(SaveChecksumTest, WriteRewritesOnlyTheTail) {
  const Bytes good = with_tail(testing::pattern_bytes(15946 - 4, 5));
  Bytes stale = good;
  testing::put_le32(stale, stale.size() - 4, 0x12345678);
  struct Case {
    const char* name;
    Bytes before;
    Bytes after;
  };
  // Four bytes of any value become zeros, since nothing is covered. A tail that already matches
  // gives the same dots and the same bytes.
  const Case cases[] = {
      {"stale tail", stale, good},
      {"already matching", good, good},
      {"four bytes", Bytes{1, 2, 3, 4}, Bytes(4, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path().string() + "\\F1GSTATE.SAV";
    testing::write_file(dir.file("F1GSTATE.SAV"), c.before);
    ConsoleCapture capture;
    EXPECT_TRUE(write_save_checksum({}, path));
    EXPECT_EQ(capture.text(), "...");
    EXPECT_EQ(testing::read_file(dir.file("F1GSTATE.SAV")), c.after);
    EXPECT_TRUE(verify_save_checksum({}, path));
  }
}

// Verifying must leave the read-only attribute alone, while writing has to clear it to get at the
// tail.
TEST(SaveChecksumTest, ReadOnlyFileIsVerifiedAsItStandsAndMadeWritableForTheWrite) {
  TempDir dir;
  const std::string path = dir.path().string() + "\\F1GSTATE.SAV";
  Bytes stale = with_tail(testing::bytes_of("save data"));
  // Hits the high byte of the rotating sum, leaving the covered bytes intact, so the write must
  // restore exactly the original file.
  stale.back() ^= 0xFF;
  testing::write_file(dir.file("F1GSTATE.SAV"), stale);
  ASSERT_TRUE(make_read_only(path));
  EXPECT_FALSE(verify_save_checksum({}, path));
  EXPECT_TRUE(is_read_only(path));
  ConsoleCapture capture;
  EXPECT_TRUE(write_save_checksum({}, path));
  EXPECT_EQ(capture.text(), "...");
  EXPECT_EQ(testing::read_file(dir.file("F1GSTATE.SAV")), with_tail(testing::bytes_of("save data")));
}

TEST(SaveChecksumTest, WriteFailsOnShortAndMissingFiles) {
  TempDir dir;
  const std::string path = dir.path().string() + "\\F1GSTATE.SAV";
  ConsoleCapture capture;
  EXPECT_FALSE(write_save_checksum({}, path));
  EXPECT_FALSE(verify_save_checksum({}, path));
  EXPECT_EQ(capture.take(), "");
  EXPECT_FALSE(path_exists(path));

  testing::write_file(dir.file("F1GSTATE.SAV"), Bytes{7, 8, 9});
  EXPECT_FALSE(write_save_checksum({}, path));
  // The file was opened, hence one dot, but it is too short for a tail and keeps its three bytes.
  EXPECT_EQ(capture.take(), ".");
  EXPECT_EQ(testing::read_file(dir.file("F1GSTATE.SAV")), (Bytes{7, 8, 9}));
}

TEST(SaveChecksumTest, SaveFileLengthCheck) {
  TempDir dir;
  const std::string path = dir.path().string() + "\\F1GSTATE.SAV";
  // A file that does not exist counts as too short.
  EXPECT_FALSE(save_file_long_enough({}, path));
  // One byte below the save layout's length, exactly at it, and well above: the length is a
  // minimum, not an exact size.
  for (std::size_t length : {std::size_t{15945}, std::size_t{15946}, std::size_t{20000}}) {
    testing::write_file(dir.file("F1GSTATE.SAV"), Bytes(length, 0));
    EXPECT_EQ(save_file_long_enough({}, path), length >= SAVE_FILE_MIN_LENGTH) << length;
  }
}

}  // namespace
}  // namespace ixtrove
