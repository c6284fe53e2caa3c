// The installer file's check and the walk of the patch sequence, on any
// bytes: index_package either refuses the file, or every header and body the
// sequence will read lies in front of the trailer. A model of the container,
// read from the bytes in memory, must come to the same verdict and the same
// items, except that a digest block may refuse a sound container (the digest
// target looks at those).
#include <optional>
#include <string>

#include "base/byte_order.h"
#include "fuzz_support.h"
#include "package/package.h"
#include "platform/file.h"

namespace ixtrove {
namespace {

struct ModelItem {
  int kind = 0;
  std::int64_t start = 0;
  std::int64_t body_start = 0;
  std::int64_t end = 0;
};

// The container as the format describes it, with the checks the installer
// promises: everything in front of the trailer, cockpit details 0 and 1,
// sample numbers up to 99.
std::optional<std::vector<ModelItem>> model_items(std::span<const std::uint8_t> file) {
  const auto size = static_cast<std::int64_t>(file.size());
  if (size < 5) return std::nullopt;
  const std::int64_t limit = size - 5;
  const auto signed32 = [&](std::int64_t at) { return static_cast<std::int32_t>(load_le32(file.data() + at)); };
  const std::int64_t package = signed32(limit);
  if (package < 0 || package + 42 > limit) return std::nullopt;
  const std::int64_t message_end = package + 42 + load_le16(file.data() + package + 40);
  if (message_end > limit) return std::nullopt;

  std::vector<ModelItem> items;
  for (int kind = 0; kind < SECTION_KIND_COUNT; ++kind) {
    const std::uint8_t count = file[package + kind * 5];
    if (count == 0) continue;
    const int entries = kind <= SECTION_HELMET_JAM && kind != SECTION_CAR_JAMS ? 1 : count;
    std::int64_t position = signed32(package + kind * 5 + 1);
    for (int i = 0; i < entries; ++i) {
      if (position < 0 || position > limit) return std::nullopt;
      ModelItem item{kind, position, position, position};
      if (kind == SECTION_CAR_DRIVER_DATA || kind == SECTION_GAME_SETTINGS) {
        item.end = position + (kind == SECTION_CAR_DRIVER_DATA ? 2483 : 104);
      } else if (kind == SECTION_COCKPITS || kind == SECTION_SOUND_EFFECTS) {
        item.body_start = position + 5;
        if (item.body_start > limit) return std::nullopt;
        item.end = item.body_start + load_le32(file.data() + position + 1) + (kind == SECTION_COCKPITS ? 1580 : 0);
        const std::uint8_t first = file[position];
        if (kind == SECTION_COCKPITS ? first > 1 : first > 99) return std::nullopt;
      } else {
        if (position + 1 >= size) return std::nullopt;
        item.body_start = position + 7 + file[position + 1];
        if (item.body_start > limit) return std::nullopt;
        item.end = item.body_start + load_le32(file.data() + item.body_start - 4);
      }
      if (item.end > limit) return std::nullopt;
      items.push_back(item);
      position = item.end;
    }
  }
  return items;
}

// Walks the checked package as the patch sequence does: an absolute seek to
// every entry, its header read through the stream, the next entry worked out
// from the header. Every byte it reads, and every body it hands to a
// worker, lies in front of the trailer.
void walk_like_the_sequence(File& stream, const PackageIndex& index) {
  const std::int64_t limit = index.file_size - TRAILER_SIZE;
  std::size_t next_item = 0;
  for (int k = 0; k < SECTION_KIND_COUNT; ++k) {
    const auto kind = static_cast<SectionKind>(k);
    const SectionEntry& row = index.table[kind];
    std::int64_t position = row.offset;
    for (int i = 0; i < section_entry_count(kind, row); ++i) {
      FUZZ_EXPECT(next_item < index.items.size());
      const PackageItem& item = index.items[next_item++];
      FUZZ_EXPECT(item.kind == kind && item.start == position);
      std::int64_t body_start = position;
      std::int64_t end = position;
      if (kind == SECTION_CAR_DRIVER_DATA || kind == SECTION_GAME_SETTINGS) {
        end = position + (kind == SECTION_CAR_DRIVER_DATA ? CAR_DRIVER_SECTION_SIZE : GAME_SETTINGS_SECTION_SIZE);
      } else if (kind == SECTION_COCKPITS) {
        CockpitEntryHeader header;
        FUZZ_EXPECT(read_cockpit_entry_header(stream, position, header, end));
        body_start = stream.tell();
        FUZZ_EXPECT(header.detail <= 1 && header.bitmap_size == item.body_size);
      } else if (kind == SECTION_SOUND_EFFECTS) {
        SoundEntryHeader header;
        FUZZ_EXPECT(read_sound_entry_header(stream, position, header, end));
        body_start = stream.tell();
        FUZZ_EXPECT(header.sample_number <= SAMPLE_NUMBER_MAX && header.body_size == item.body_size);
      } else {
        JamEntryHeader header;
        FUZZ_EXPECT(read_jam_entry_header(stream, position, header, end));
        body_start = stream.tell();
        FUZZ_EXPECT(header.name[header.name_length] == '\0' && header.body_size == item.body_size);
      }
      FUZZ_EXPECT(position >= 0 && body_start >= position && body_start <= end && end <= limit);
      FUZZ_EXPECT(body_start == item.body_start && end == item.end);
      position = end;
    }
  }
  FUZZ_EXPECT(next_item == index.items.size());
}

}  // namespace
}  // namespace ixtrove

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ixtrove;
  static const auto path = fuzz::scratch_dir() / "INSTALL.EXE";
  const std::span<const std::uint8_t> bytes(data, size);
  fuzz::write_bytes(path, bytes);

  File stream = File::open_native(path.string(), "rb");
  FUZZ_EXPECT(stream.is_open());
  PackageIndex index;
  PackageDamage damage;
  const bool accepted = index_package(stream, index, damage);
  const auto model = model_items(bytes);
  if (!accepted) {
    FUZZ_EXPECT(!damage.where.empty() && !damage.what.empty());
    // A sound container is refused only by the digest check.
    if (model) FUZZ_EXPECT((damage.where + ": " + damage.what).find("digest") != std::string::npos);
    return 0;
  }
  FUZZ_EXPECT(model.has_value());
  FUZZ_EXPECT(index.file_size == static_cast<std::int64_t>(size) && index.items.size() == model->size());
  for (std::size_t i = 0; i < model->size(); ++i) {
    const PackageItem& item = index.items[i];
    const ModelItem& expected = (*model)[i];
    FUZZ_EXPECT(item.kind == expected.kind && item.start == expected.start && item.body_start == expected.body_start &&
                item.end == expected.end);
  }
  walk_like_the_sequence(stream, index);
  return 0;
}
