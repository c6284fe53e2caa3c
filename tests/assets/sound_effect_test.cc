/*
 * Installs sound effects into a catalogue file of 100 indexed records and compares the resulting
 * file, byte for byte, with one assembled in memory. The fixture writes a package and a catalogue
 * into a temporary directory, runs the installer under captured console output, and keeps the
 * printed text and the final stream position for the checks. Success is judged by rebuilding the
 * catalogue from the expected samples, refusal by finding the old bytes unchanged. A small
 * in-memory model of one-by-one installation supplies the expected text and bytes for a pass over
 * several effects.
 */
#include "assets/sound_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/directory.h"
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

// The size in the index counts `data` alone, not the header. A default-constructed Sample adds no
// bytes, so its index entry has size 0 and the offset at which the next record starts.
struct Sample {
  Bytes header;
  Bytes data;
  Bytes behind;  // bytes between the record and the next one (or the end of the file)
};

// A catalogue laid out directly: the index, `lead` bytes, then the records in
// slot order, each followed by its `behind` bytes.
Bytes build_catalogue(const std::vector<Sample>& samples, const Bytes& lead = {}) {
  Bytes catalogue(SAMPLE_INDEX_SIZE + lead.size(), 0);
  std::copy(lead.begin(), lead.end(), catalogue.begin() + SAMPLE_INDEX_SIZE);
  for (std::size_t slot = 0; slot < samples.size(); ++slot) {
    const Sample& sample = samples[slot];
    put_le32(catalogue, slot * 8, static_cast<std::uint32_t>(catalogue.size()));
    put_le32(catalogue, slot * 8 + 4, static_cast<std::uint32_t>(sample.data.size()));
    for (const Bytes* part : {&sample.header, &sample.data, &sample.behind}) {
      catalogue.insert(catalogue.end(), part->begin(), part->end());
    }
  }
  return catalogue;
}

Bytes new_header(std::uint8_t slot) { return {0x02, static_cast<std::uint8_t>(sample_class_digit(slot)), 0x00}; }

// 100 samples of uneven lengths, some longer than a chunk, with a header the
// worker never writes.
std::vector<Sample> stand_in_samples() {
  std::vector<Sample> samples;
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    // Gives 40 to 136 bytes: slot 1 gets 93, slot 2 gets 40 + 106 % 97 = 49, slot 3 gets 102.
    // Neighbours differ in size, so an offset moved by the wrong record's length shows up.
    std::size_t size = 40 + (slot * 53) % 97;
    if (slot == 50) size = 700;
    if (slot == 60) size = 2000;
    if (slot == 99) size = 500;
    // No slot has class digit 9, so a header that was left in place instead of being rewritten
    // differs from the expected one.
    samples.push_back({{0x02, '9', 0x00}, pattern_bytes(size, slot), {}});
  }
  return samples;
}

// One effect whose body stands at the current position of `stream`.
Status install_alone(const InstallContext& context, File& stream, std::string_view game_dir, std::uint8_t slot,
                     std::uint32_t body_size) {
  // The body's offset is taken from the stream before the call, and the span below points at this
  // local, so it is good for the duration of the call only.
  const SoundEffect effect{slot, body_size, stream.tell()};
  Status installed;
  install_sound_effects(context, stream, game_dir, std::span(&effect, 1),
                        [&](Status status) { installed = std::move(status); });
  return installed;
}

class SoundEffectTest : public ::testing::Test {
 protected:
  // Creates the directory but no catalogue: a test that needs one writes it first, and the
  // missing-catalogue test relies on its absence.
  SoundEffectTest() { fs::create_directory(dir_.path() / "SOUND"); }

  std::string game_dir() const { return dir_.path().string(); }
  fs::path catalogue() const { return dir_.path() / "SOUND" / "SAMPLE.CAT"; }

  // `body_size` is what the effect announces and may exceed the bytes in the package, which is how
  // a truncated body is set up. The stream is freshly opened, so the body starts at offset 0.
  Status install(std::uint8_t slot, const Bytes& package_bytes, std::uint32_t body_size) {
    write_file(dir_.path() / "package.bin", package_bytes);
    File stream = File::open_native(dir_.file("package.bin"), "rb");
    ConsoleCapture capture;
    Status result = testing::run_as_step(game_dir(), [&](const InstallContext& context) {
      return install_alone(context, stream, game_dir(), slot, body_size);
    });
    printed = capture.text();
    consumed = stream.tell();
    return result;
  }
  Status install(std::uint8_t slot, const Bytes& body) {
    return install(slot, body, static_cast<std::uint32_t>(body.size()));
  }

  // Replaces slot `slot` of the stand-in catalogue with a body of
  // `body_size` bytes and compares the whole file with the catalogue built
  // directly from the expected samples.
  void expect_replaced(std::vector<Sample> samples, std::uint8_t slot, std::size_t body_size, const char* label,
                       const Bytes& lead = {}) {
    // Writing a fresh catalogue here makes successive calls independent. `samples` is a by-value
    // copy, so turning it into the expected result below does not reach the caller's vector.
    write_file(catalogue(), build_catalogue(samples, lead));
    Bytes body = pattern_bytes(body_size, 1000 + slot);
    ASSERT_TRUE(install(slot, body));
    // No verdict follows the three dots, because the callback in install_alone stores the status
    // without printing it.
    EXPECT_EQ(printed, std::string(label) + "...");
    // The stream must end right behind the body, also for an empty one.
    EXPECT_EQ(consumed, static_cast<std::int64_t>(body_size));
    samples[slot].header = new_header(slot);
    samples[slot].data = body;
    EXPECT_EQ(read_file(catalogue()), build_catalogue(samples, lead));
    EXPECT_FALSE(fs::exists(dir_.path() / "SOUND" / "S .$"));
  }

  TempDir dir_;
  std::string printed;
  // Not a valid stream position, so a value that was never set cannot pass for one.
  std::int64_t consumed = -1;
};

TEST(SampleClassDigitTest, FollowsTheSlotRanges) {
  struct Range {
    int first;
    int last;
    char digit;
  };
  // The six ranges join without gaps and together cover slots 0 to 99.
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
  // Sizes are derived from the slot's present length where the difference matters: slot 3 goes
  // from 102 to 202 bytes, slot 50 from 700 to 400. Growing and shrinking by more than a chunk
  // makes the records behind move further than one copy buffer in either direction.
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

TEST_F(SoundEffectTest, BytesBehindARecordStayBehindIt) {
  const Bytes tail = pattern_bytes(700, 77);
  struct Case {
    const char* what;
    std::uint8_t behind_slot;  // the slot followed by extra bytes
    std::uint8_t slot;
    std::int64_t change;
  };
  // `change` is relative to the slot's old size and must not take it below zero: slot 50 with -600
  // keeps 100 of its 700 bytes. The extra bytes belong to no record, so they have to move along
  // unaltered and the slot's indexed size must not include them.
  const std::vector<Case> cases = {
      {"tail, last slot grows", 99, 99, 900},
      {"tail, last slot shrinks", 99, 99, -300},
      {"tail, middle slot grows", 99, 50, 2500},
      {"gap behind a middle slot that grows", 50, 50, 1500},
      {"gap behind a middle slot that shrinks", 50, 50, -600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Sample> samples = stand_in_samples();
    samples[c.behind_slot].behind = tail;
    // The sum is formed in signed 64-bit arithmetic because `change` may be negative.
    const auto body_size = static_cast<std::size_t>(static_cast<std::int64_t>(samples[c.slot].data.size()) + c.change);
    expect_replaced(samples, c.slot, body_size, c.slot == 99 ? "  SAMPLE.CAT #99" : "  SAMPLE.CAT #50");
  }
  SCOPED_TRACE("bytes between the index and the first record, first slot grows");
  // Slot 0 starts at 800 + 700 = 1500 here, and its own offset must stay there while the offsets
  // behind it move.
  expect_replaced(stand_in_samples(), 0, 3000, "  SAMPLE.CAT #00", tail);
}

TEST_F(SoundEffectTest, EmptyLastSlotsStillFollowTheChange) {
  // Slots 98 and 99 have no record: slot 97's record ends the file.
  std::vector<Sample> samples = stand_in_samples();
  samples[98] = {};
  samples[99] = {};
  // Slot 97 holds 40 bytes, so the bodies are 90 and 20 bytes long. The entries of 98 and 99 point
  // at the end of the file and must follow it both ways, though there is no record to move.
  for (std::size_t body_size : {samples[97].data.size() + 50, samples[97].data.size() - 20}) {
    SCOPED_TRACE(body_size);
    expect_replaced(samples, 97, body_size, "  SAMPLE.CAT #97");
  }
}

TEST_F(SoundEffectTest, UnfitCatalogueIsLeftUntouched) {
  const Bytes good = build_catalogue(stand_in_samples());
  // Adds a signed change to one index field of an otherwise good catalogue; position slot * 8 is
  // the offset, slot * 8 + 4 the size.
  auto with_field = [&](std::size_t position, std::int64_t change) {
    Bytes bytes = good;
    put_le32(bytes, position, static_cast<std::uint32_t>(get_le32(bytes, position) + change));
    return bytes;
  };
  const std::uint32_t slot4 = get_le32(good, 4 * 8);
  // Stores absolute values instead, for damage that takes more than one field or a fixed offset.
  auto with_fields = [&](std::initializer_list<std::pair<std::size_t, std::uint32_t>> fields) {
    Bytes bytes = good;
    for (auto [position, value] : fields) put_le32(bytes, position, value);
    return bytes;
  };
  const auto end = static_cast<std::uint32_t>(good.size());
  struct Case {
    const char* what;
    Bytes catalogue;
    std::uint8_t slot;
    // The dots show how far the installer came: a slot number out of range stops it before the
    // first dot, an unfit index after it.
    const char* printed;
  };
  // Most of the damage sits one byte beyond what is allowed. Slot 3 starts at 991 with 102 bytes,
  // so its record ends at 1096, exactly where slot 4 starts; a size of 103 would end at 1097. An
  // empty slot at the end of the file is legal in the index, but has no record to replace, so
  // installing into it is refused too.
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
      // The whole index is checked, not only the replaced slot and those behind it.
      {"earlier slot sharing a later record", with_fields({{3 * 8, slot4}, {3 * 8 + 4, get_le32(good, 4 * 8 + 4)}}), 4,
       "  SAMPLE.CAT #04."},
      {"decreasing offset before the slot", with_fields({{10 * 8, get_le32(good, 11 * 8) + 1}}), 80,
       "  SAMPLE.CAT #80."},
      {"offset below 800 before the slot", with_fields({{0, SAMPLE_INDEX_SIZE - 1}}), 50, "  SAMPLE.CAT #50."},
      {"empty slot at the very end of the file",
       with_fields({{98 * 8, end}, {98 * 8 + 4, 0}, {99 * 8, end}, {99 * 8 + 4, 0}}), 98, "  SAMPLE.CAT #98."},
      {"slot at the very end of the file with a size",
       with_fields({{98 * 8, end}, {98 * 8 + 4, 0}, {99 * 8, end}, {99 * 8 + 4, 1}}), 97, "  SAMPLE.CAT #97."},
      {"no slot 100", good, 100, "  SAMPLE.CAT #100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(catalogue(), c.catalogue);
    // The body is complete, so the refusal comes from the catalogue or the slot number.
    EXPECT_FALSE(install(c.slot, pattern_bytes(150, 1)));
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(read_file(catalogue()), c.catalogue);
  }
}

// Installing effects one at a time, worked directly on the catalogue's bytes:
// what one pass over several effects must print and leave.
struct OneAtATime {
  Bytes catalogue;
  std::string printed;

  bool index_holds() const {
    for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
      // 64-bit values keep offset + header + size from wrapping around for large 32-bit fields.
      std::uint64_t start = get_le32(catalogue, slot * 8);
      std::uint64_t next = slot == 99 ? catalogue.size() : get_le32(catalogue, (slot + 1) * 8);
      std::uint32_t size = get_le32(catalogue, slot * 8 + 4);
      // A record must end at or before the next offset, and the last one at or before the end of
      // the file, which also keeps the offsets in order and inside the file. The exception is a
      // slot without a record: size 0 and the same offset as its successor.
      if (start < SAMPLE_INDEX_SIZE || (start + SAMPLE_HEADER_SIZE + size > next && !(size == 0 && start == next))) {
        return false;
      }
    }
    return true;
  }

  // `body` is null when the package does not hold it.
  void apply(std::uint8_t slot, const Bytes* body) {
    printed += "  SAMPLE.CAT #" + std::string(slot < 10 ? "0" : "") + std::to_string(slot);
    if (slot >= SAMPLE_SLOT_COUNT) {
      printed += "Error!\n";
      return;
    }
    const std::uint32_t offset = get_le32(catalogue, slot * 8);
    const std::uint32_t old_size = get_le32(catalogue, slot * 8 + 4);
    const std::uint64_t next = slot == 99 ? catalogue.size() : get_le32(catalogue, (slot + 1) * 8);
    // Size 0 alone is no ground for refusal: an emptied slot still has its 3-byte header, so its
    // offset differs from the next one and it can be filled again.
    if (!index_holds() || body == nullptr || (old_size == 0 && offset == next)) {
      printed += ".Error!\n";
      return;
    }
    auto record = catalogue.begin() + offset;
    // erase returns the position where the old record stood, and the insert below uses it; the
    // vector must not change in between. The index check above guarantees that the erased range
    // lies inside the catalogue.
    record = catalogue.erase(record, record + SAMPLE_HEADER_SIZE + old_size);
    Bytes replacement = new_header(slot);
    replacement.insert(replacement.end(), body->begin(), body->end());
    catalogue.insert(record, replacement.begin(), replacement.end());
    put_le32(catalogue, slot * 8 + 4, static_cast<std::uint32_t>(body->size()));
    for (std::uint32_t later = slot + 1; later < SAMPLE_SLOT_COUNT; ++later) {
      // Relies on unsigned wraparound when the body is shorter: 10 bytes replacing 2000 adds 10 -
      // 2000 modulo 2^32, which lowers the offset by 1990.
      put_le32(catalogue, later * 8,
               get_le32(catalogue, later * 8) + static_cast<std::uint32_t>(body->size()) - old_size);
    }
    printed += "...Done!\n";
  }
};

TEST_F(SoundEffectTest, SeveralEffectsInOnePassAsIfOneAtATime) {
  std::vector<Sample> samples = stand_in_samples();
  samples[99].behind = pattern_bytes(333, 5);
  const Bytes good = build_catalogue(samples);
  Bytes broken_bytes = good;
  // Slot 10 now starts one byte behind slot 11, so the index is out of order and every effect must
  // be refused.
  put_le32(broken_bytes, 10 * 8, get_le32(good, 11 * 8) + 1);
  const Bytes& broken = broken_bytes;

  // Bodies back to back in the package; the last effect's body runs past its end.
  struct Effect {
    std::uint8_t slot;
    std::size_t size;
  };
  // Slot 150 does not exist. Slot 3 comes twice, so the second body must replace the first; slot 0
  // then moves everything installed behind it. Slot 60 gets an empty but present body, which
  // succeeds, unlike the missing one of slot 42.
  const std::vector<Effect> wanted = {{150, 20}, {3, 2000}, {99, 100}, {3, 10}, {0, 1500}, {60, 0}, {42, 5000}};
  Bytes package_bytes;
  std::vector<SoundEffect> effects;
  std::vector<Bytes> bodies;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    bodies.push_back(pattern_bytes(wanted[i].size, 500 + static_cast<std::uint32_t>(i)));
    // The package's length before the append is the body's offset. The offsets run 0, 20, 2020,
    // 2120, 2130, 3630, 3630: the empty body shares its offset with the last one.
    effects.push_back(
        {wanted[i].slot, static_cast<std::uint32_t>(wanted[i].size), static_cast<std::int64_t>(package_bytes.size())});
    // The last effect announces 5000 bytes, but the package stores 2500 of them.
    const std::size_t stored = i + 1 == wanted.size() ? wanted[i].size / 2 : wanted[i].size;
    package_bytes.insert(package_bytes.end(), bodies[i].begin(), bodies[i].begin() + stored);
  }
  write_file(dir_.path() / "package.bin", package_bytes);

  for (const Bytes* before : {&good, &broken}) {
    SCOPED_TRACE(before == &good ? "index holds" : "index does not hold");
    OneAtATime model{*before, ""};
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      model.apply(wanted[i].slot, i + 1 == wanted.size() ? nullptr : &bodies[i]);
    }
    write_file(catalogue(), *before);
    File stream = File::open_native(dir_.file("package.bin"), "rb");
    // The catalogue changes only once the first effect that goes in has its
    // verdict due: the lines before it belong to effects that changed nothing.
    std::vector<bool> unchanged_at_verdict;
    ConsoleCapture capture;
    install_sound_effects({}, stream, game_dir(), effects, [&](const Status& ok) {
      // Reads the file from inside the callback, so the state is the one at the moment of each
      // verdict, not after the pass.
      unchanged_at_verdict.push_back(read_file(catalogue()) == *before);
      console_print(ok ? "Done!\n" : "Error!\n");
    });
    EXPECT_EQ(capture.text(), model.printed);
    EXPECT_EQ(read_file(catalogue()), model.catalogue);
    const bool installs = before == &good;
    // With a good index, only slot 150 gets its verdict before the catalogue changes; the failing
    // slot 42 comes after earlier effects have gone in, so it sees a changed file as well. With a
    // broken index nothing changes at any verdict.
    std::vector<bool> expected_unchanged(wanted.size(), !installs);
    expected_unchanged[0] = true;
    EXPECT_EQ(unchanged_at_verdict, expected_unchanged);
  }
}

TEST_F(SoundEffectTest, PlantedTemporaryFileIsNotWrittenThrough) {
  const std::vector<Sample> samples = stand_in_samples();
  const Bytes outside = pattern_bytes(64, 9);
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    const fs::path target = dir_.path() / "outside.bin";
    const fs::path planted = dir_.path() / "SOUND" / "S .$";
    write_file(target, outside);
    fs::remove(planted);
    if (hard) {
      // A hard link is the target under another name, so opening it for writing would alter
      // outside.bin just as following the symbolic link would. The temporary file therefore has to
      // be a new one.
      fs::create_hard_link(target, planted);
    } else {
      fs::create_symlink(target, planted);
    }
    expect_replaced(samples, 3, 400, "  SAMPLE.CAT #03");
    EXPECT_EQ(read_file(target), outside);
  }
}

TEST_F(SoundEffectTest, BodyCutShortLeavesTheCatalogue) {
  const Bytes before = build_catalogue(stand_in_samples());
  write_file(catalogue(), before);
  // Announces 600 bytes while the package holds 500; the installer stops after the first dot, as
  // for an unfit index.
  EXPECT_FALSE(install(3, pattern_bytes(500, 1), 600));
  EXPECT_EQ(printed, "  SAMPLE.CAT #03.");
  EXPECT_EQ(read_file(catalogue()), before);
}

TEST_F(SoundEffectTest, NewCatalogueThatCannotBeMadeLeavesTheOld) {
  // A directory holds the temporary file's name.
  const Bytes before = build_catalogue(stand_in_samples());
  write_file(catalogue(), before);
  fs::create_directory(dir_.path() / "SOUND" / "S .$");
  // The file inside keeps the directory from being removed as an empty one, so the name stays
  // taken. Failure comes one dot later than for a short body.
  write_file(dir_.path() / "SOUND" / "S .$" / "KEEP.TXT", "kept");
  EXPECT_FALSE(install(3, pattern_bytes(500, 1)));
  EXPECT_EQ(printed, "  SAMPLE.CAT #03..");
  EXPECT_EQ(read_file(catalogue()), before);
}

TEST_F(SoundEffectTest, MissingCatalogueIsNotCreated) {
  EXPECT_FALSE(install(42, pattern_bytes(10, 1)));
  // Without a catalogue to open, not even the first dot is printed.
  EXPECT_EQ(printed, "  SAMPLE.CAT #42");
  EXPECT_FALSE(fs::exists(catalogue()));
}

TEST_F(SoundEffectTest, CatalogueThatCannotGrowIsLeftUntouched) {
  const Bytes before = build_catalogue(stand_in_samples());
  write_file(catalogue(), before);
  // Slot 3 holds 102 bytes, so a body of 202 makes the new catalogue 100 bytes longer than the old
  // one.
  Bytes body = pattern_bytes(get_le32(before, 3 * 8 + 4) + 100, 2);
  write_file(dir_.path() / "package.bin", body);
  File stream = File::open_native(dir_.file("package.bin"), "rb");
  // The limit equals the old catalogue's size: the package fits well below it, while the new
  // catalogue exceeds it by those 100 bytes.
  std::optional<Status> result = testing::run_with_file_size_limit(before.size(), [&] {
    return testing::run_as_step(game_dir(), [&](const InstallContext& context) {
      return install_alone(context, stream, game_dir(), 3, static_cast<std::uint32_t>(body.size()));
    });
  });
  ASSERT_TRUE(result.has_value());
  // The new catalogue could not be written whole beside the old one.
  EXPECT_EQ(*result, failure(Operation::WRITE, EFBIG, std::string("SOUND") + NATIVE_SEPARATOR + "S .$"));
  EXPECT_EQ(read_file(catalogue()), before);
}

}  // namespace
}  // namespace ixtrove
