#include "assets/sound_effect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/journal_step.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ConsoleCapture;
using testing::get_le32;
using testing::pattern_bytes;
using testing::put_le32;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct Sample {
  Bytes header;
  Bytes data;
  bool present = true;  // absent samples have no record: offset at the end, size 0
};

// A catalogue laid out directly: the index, then the records back to back in
// slot order; absent slots point at the end of the file.
Bytes build_catalogue(const std::vector<Sample>& samples) {
  Bytes catalogue(SAMPLE_INDEX_SIZE, 0);
  for (std::size_t slot = 0; slot < samples.size(); ++slot) {
    if (!samples[slot].present) continue;
    put_le32(catalogue, slot * 8, static_cast<std::uint32_t>(catalogue.size()));
    put_le32(catalogue, slot * 8 + 4, static_cast<std::uint32_t>(samples[slot].data.size()));
    catalogue.insert(catalogue.end(), samples[slot].header.begin(), samples[slot].header.end());
    catalogue.insert(catalogue.end(), samples[slot].data.begin(), samples[slot].data.end());
  }
  for (std::size_t slot = 0; slot < samples.size(); ++slot) {
    if (!samples[slot].present) put_le32(catalogue, slot * 8, static_cast<std::uint32_t>(catalogue.size()));
  }
  return catalogue;
}

// 100 samples of uneven lengths, some longer than a chunk, with a header the
// worker never writes.
std::vector<Sample> stand_in_samples() {
  std::vector<Sample> samples;
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    std::size_t size = 40 + (slot * 53) % 97;
    if (slot == 50) size = 700;
    if (slot == 60) size = 2000;
    if (slot == 99) size = 500;
    samples.push_back({{0x02, '9', 0x00}, pattern_bytes(size, slot), true});
  }
  return samples;
}

class SoundEffectTest : public ::testing::Test {
 protected:
  SoundEffectTest() { fs::create_directory(dir_.path() / "SOUND"); }

  std::string game_dir() const { return dir_.path().string(); }
  fs::path catalogue() const { return dir_.path() / "SOUND" / "SAMPLE.CAT"; }

  bool install(std::uint8_t slot, const Bytes& package_bytes, std::uint32_t body_size) {
    write_file(dir_.path() / "package.bin", package_bytes);
    File stream = File::open_native(dir_.file("package.bin"), "rb");
    ConsoleCapture capture;
    bool result =
        testing::run_as_step(game_dir(), [&] { return install_sound_effect(stream, game_dir(), slot, body_size); });
    printed = capture.text();
    consumed = stream.tell();
    return result;
  }
  bool install(std::uint8_t slot, const Bytes& body) {
    return install(slot, body, static_cast<std::uint32_t>(body.size()));
  }

  // Replaces slot `slot` of the stand-in catalogue with a body of
  // `body_size` bytes and compares the whole file with the catalogue built
  // directly from the expected samples.
  void expect_replaced(std::vector<Sample> samples, std::uint8_t slot, std::size_t body_size, const char* label) {
    write_file(catalogue(), build_catalogue(samples));
    Bytes body = pattern_bytes(body_size, 1000 + slot);
    ASSERT_TRUE(install(slot, body));
    EXPECT_EQ(printed, std::string(label) + "...");
    EXPECT_EQ(consumed, static_cast<std::int64_t>(body_size));
    samples[slot] = {{0x02, static_cast<std::uint8_t>(sample_class_digit(slot)), 0x00}, body, true};
    EXPECT_EQ(read_file(catalogue()), build_catalogue(samples));
  }

  TempDir dir_;
  std::string printed;
  std::int64_t consumed = -1;
};

TEST(SampleClassDigitTest, FollowsTheSlotRanges) {
  struct Range {
    int first;
    int last;
    char digit;
  };
  for (Range r : {Range{0, 4, '0'}, Range{5, 17, '1'}, Range{18, 20, '0'}, Range{21, 26, '1'}, Range{27, 31, '2'},
                  Range{32, 99, '1'}}) {
    for (int slot = r.first; slot <= r.last; ++slot) {
      EXPECT_EQ(sample_class_digit(static_cast<std::uint8_t>(slot)), r.digit) << slot;
    }
  }
}

TEST_F(SoundEffectTest, ReplacesOneSampleAndMovesTheRest) {
  const std::vector<Sample> samples = stand_in_samples();
  auto size = [&](int slot) { return samples[slot].data.size(); };
  struct Case {
    const char* what;
    std::uint8_t slot;
    std::size_t body_size;
    const char* label;
  };
  const std::vector<Case> cases = {
      {"grows by 100", 3, size(3) + 100, "  SAMPLE.CAT #03"},
      {"shrinks by 300", 50, size(50) - 300, "  SAMPLE.CAT #50"},
      {"same size", 7, size(7), "  SAMPLE.CAT #07"},
      {"first slot grows by more than a chunk", 0, size(0) + 2500, "  SAMPLE.CAT #00"},
      {"shrinks by more than a chunk", 60, 0, "  SAMPLE.CAT #60"},
      {"body of two whole chunks", 60, 2048, "  SAMPLE.CAT #60"},
      {"body of three chunks, the first partial", 60, 3000, "  SAMPLE.CAT #60"},
      {"class digit 2", 29, 10, "  SAMPLE.CAT #29"},
      {"class digit 0 after the 1s", 19, 1, "  SAMPLE.CAT #19"},
      {"last slot longer", 99, size(99) + 250, "  SAMPLE.CAT #99"},
      {"last slot shorter", 99, size(99) - 200, "  SAMPLE.CAT #99"},
      {"last slot emptied", 99, 0, "  SAMPLE.CAT #99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_replaced(samples, c.slot, c.body_size, c.label);
  }
}

TEST_F(SoundEffectTest, NothingBehindTheSlotStillShiftsLaterOffsets) {
  // Slots 98 and 99 have no record: slot 97's record ends the file.
  std::vector<Sample> samples = stand_in_samples();
  samples[98] = {{}, {}, false};
  samples[99] = {{}, {}, false};
  for (std::size_t body_size : {samples[97].data.size() + 50, samples[97].data.size() - 20}) {
    SCOPED_TRACE(body_size);
    expect_replaced(samples, 97, body_size, "  SAMPLE.CAT #97");
  }
}

TEST_F(SoundEffectTest, UnfitCatalogueIsLeftUntouched) {
  const Bytes good = build_catalogue(stand_in_samples());
  auto with_field = [&](std::size_t position, std::int64_t change) {
    Bytes bytes = good;
    put_le32(bytes, position, static_cast<std::uint32_t>(get_le32(bytes, position) + change));
    return bytes;
  };
  const std::uint32_t slot4 = get_le32(good, 4 * 8);
  struct Case {
    const char* what;
    Bytes catalogue;
    std::uint8_t slot;
    const char* printed;
  };
  const std::vector<Case> cases = {
      {"shorter than the index", Bytes(good.begin(), good.begin() + SAMPLE_INDEX_SIZE - 1), 3, "  SAMPLE.CAT #03."},
      {"record runs into the next one", with_field(3 * 8 + 4, 1), 3, "  SAMPLE.CAT #03."},
      {"next record beyond the end", with_field(4 * 8, static_cast<std::int64_t>(good.size()) - slot4 + 1), 3,
       "  SAMPLE.CAT #03."},
      {"later record before the next one",
       with_field(70 * 8, static_cast<std::int64_t>(slot4) - 1 - get_le32(good, 70 * 8)), 3, "  SAMPLE.CAT #03."},
      {"later record beyond the end",
       with_field(70 * 8, static_cast<std::int64_t>(good.size()) + 1 - get_le32(good, 70 * 8)), 3, "  SAMPLE.CAT #03."},
      {"last record runs past the end", with_field(99 * 8 + 4, 1), 99, "  SAMPLE.CAT #99."},
      {"record inside the index", with_field(3 * 8, -static_cast<std::int64_t>(get_le32(good, 3 * 8))), 3,
       "  SAMPLE.CAT #03."},
      {"no slot 100", good, 100, "  SAMPLE.CAT #100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(catalogue(), c.catalogue);
    EXPECT_FALSE(install(c.slot, pattern_bytes(150, 1)));
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(read_file(catalogue()), c.catalogue);
  }
}

TEST_F(SoundEffectTest, BodyCutShortLeavesTheCatalogue) {
  const Bytes before = build_catalogue(stand_in_samples());
  write_file(catalogue(), before);
  EXPECT_FALSE(install(3, pattern_bytes(500, 1), 600));
  EXPECT_EQ(printed, "  SAMPLE.CAT #03.");
  EXPECT_EQ(read_file(catalogue()), before);
}

TEST_F(SoundEffectTest, MissingCatalogueIsNotCreated) {
  EXPECT_FALSE(install(42, pattern_bytes(10, 1)));
  EXPECT_EQ(printed, "  SAMPLE.CAT #42");
  EXPECT_FALSE(fs::exists(catalogue()));
}

TEST_F(SoundEffectTest, CatalogueThatCannotGrowIsLeftUntouched) {
  const Bytes before = build_catalogue(stand_in_samples());
  write_file(catalogue(), before);
  Bytes body = pattern_bytes(get_le32(before, 3 * 8 + 4) + 100, 2);
  write_file(dir_.path() / "package.bin", body);
  File stream = File::open_native(dir_.file("package.bin"), "rb");
  std::optional<bool> result = testing::run_with_file_size_limit(before.size(), [&] {
    return testing::run_as_step(game_dir(), [&] {
      return install_sound_effect(stream, game_dir(), 3, static_cast<std::uint32_t>(body.size()));
    });
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);
  EXPECT_EQ(read_file(catalogue()), before);
}

}  // namespace
}  // namespace ixtrove
