/*
 * Pins the code pack_runs writes, byte by byte on small inputs, then by expanding larger ones with
 * expand_runs_bytes and comparing. A code byte up to 0xC0 stands for itself; a higher one is 0xC0
 * plus a count of 1 to 63, followed by the value to repeat.
 */
#include "codec/jam_codec.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::Bytes;

Bytes repeated(std::size_t times, std::uint8_t value) { return Bytes(times, value); }

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(PackRunsTest, ExactCode) {
  struct Case {
    const char* name;
    Bytes data;
    Bytes code;
  };
  // Longer runs are split at 63: 200 zeros become three runs of 63 and one of 11, written 0xCB
  // 0x00. A low pair stays literal, as a run would save nothing, but a value above 0xC0 needs a
  // count even when alone.
  const Case cases[] = {
      {"empty", {}, {}},
      {"literals and a run of three", {0x05, 0x41, 0x41, 0x41, 0xC0}, {0x05, 0xC3, 0x41, 0xC0}},
      {"a pair stays literal", {0x41, 0x41}, {0x41, 0x41}},
      {"0xC0 is the last literal", {0xC0, 0xC0}, {0xC0, 0xC0}},
      {"a single high byte is a run of one", {0xC1}, {0xC1, 0xC1}},
      {"a pair of high bytes is one run", {0xFF, 0xFF}, {0xC2, 0xFF}},
      {"63 is the longest run", repeated(63, 0x00), {0xFF, 0x00}},
      {"64: a run and a literal", repeated(64, 0x41), {0xFF, 0x41, 0x41}},
      {"65: a run and a literal pair", repeated(65, 0x41), {0xFF, 0x41, 0x41, 0x41}},
      {"66: two runs", repeated(66, 0x41), {0xFF, 0x41, 0xC3, 0x41}},
      {"64 high bytes: a run and a run of one", repeated(64, 0xD0), {0xFF, 0xD0, 0xC1, 0xD0}},
      {"200 zeros", repeated(200, 0x00), {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xCB, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(pack_runs(c.data), c.code) << c.name;
}

// Whatever goes in comes out of the installer's expander unchanged.
TEST(PackRunsTest, ExpandsToExactlyTheInput) {
  Bytes every_value;
  for (int value = 0; value < 256; ++value) every_value.push_back(static_cast<std::uint8_t>(value));
  Bytes every_run_length;  // each value in runs of 1..130, across the 63 boundary twice
  for (int length = 1; length <= 130; ++length) {
    // Stepping by 37 gives neighbouring runs different values, so they cannot merge; the cast
    // wraps, so length 4 gives 276, stored as 20.
    every_run_length.insert(every_run_length.end(), length, static_cast<std::uint8_t>(length * 37 + 0x80));
  }
  const Bytes inputs[] = {
      every_value,
      every_run_length,
      testing::pattern_bytes(10000, 1),
      joined({repeated(1000, 0xFF), testing::pattern_bytes(77, 2), repeated(127, 0xC0), repeated(126, 0xC1)}),
      joined({every_value, every_value, repeated(4000, 0x00), every_value}),
  };
  for (const Bytes& input : inputs) {
    const Bytes code = pack_runs(input);
    Bytes expanded;
    ASSERT_TRUE(expand_runs_bytes(code, expanded));
    EXPECT_EQ(expanded, input);
  }
  // Repetitive data shrinks; data without repeats grows by its high bytes only.
  EXPECT_EQ(pack_runs(repeated(6300, 0xAA)).size(), 200u);
  // The 193 values 0x00 to 0xC0 take one byte each and the 63 above them two, 319 in all.
  EXPECT_EQ(pack_runs(every_value).size(), 193u + 2u * 63u);
}

}  // namespace
}  // namespace ixtrove
