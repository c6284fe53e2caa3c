/*
 * Turns a set of package contents into the stored container, either in one memory buffer
 * (write_package) or streamed to a file entry by entry (write_package_file). Both check the counts
 * first, lay down a head whose table rows are 0, and ask entry_bytes for each entry's header and
 * views of its body. A section's row can be filled only when its position is known: the buffer is
 * patched in place, while the file is patched by a seek back at the end. The optional digest block
 * and the 5-byte trailer come last, because the reader searches from the end of the file.
 */
#include "package/package_writer.h"

#include <algorithm>
#include <limits>

#include "base/byte_order.h"
#include "package/package_digest.h"
#include "platform/file.h"

namespace ixtrove {

namespace {

void append_u8(ByteString& out, std::uint8_t value) { out.push_back(value); }

void append_bytes(ByteString& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Stored body sizes are 4-byte fields, so 4,294,967,295 bytes is the largest size that passes.
bool fits_u32(std::size_t size) { return size <= std::numeric_limits<std::uint32_t>::max(); }

// Positions are held to 2,147,483,647 although four bytes could store more, because the reader
// loads offsets into signed 32-bit fields.
constexpr std::uint64_t POSITION_MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// One entry as it is stored: its header, and its body in one or two parts
// (a cockpit's picture and tables).
struct EntryBytes {
  // Only the header is owned here. The parts are views into the PackageContents, whose bodies must
  // stay alive and unchanged until the entry has been written.
  ByteString header;
  std::span<const std::uint8_t> parts[2];
  std::uint64_t size() const { return header.size() + parts[0].size() + parts[1].size(); }
};

// An optional section counts as 0 or 1. Callers loop up to this count, which is what lets
// entry_bytes dereference the optionals without testing them.
std::size_t entry_count(const PackageContents& contents, SectionKind kind) {
  switch (kind) {
    case SECTION_CAR_DRIVER_DATA:
      return contents.car_driver_data ? 1 : 0;
    case SECTION_GAME_SETTINGS:
      return contents.game_settings ? 1 : 0;
    case SECTION_CAR_JAMS:
      return contents.car_jams.size();
    case SECTION_HELMET_JAM:
      return contents.helmet_jam ? 1 : 0;
    case SECTION_WHEEL_JAMS:
      return contents.wheel_jams.size();
    case SECTION_OTHER_JAMS:
      return contents.other_jams.size();
    case SECTION_COCKPITS:
      return contents.cockpits.size();
    case SECTION_SOUND_EFFECTS:
      return contents.sound_effects.size();
  }
  return 0;
}

// Builds a header of 7 bytes plus the name: an 8-byte name gives 15 bytes, with tag, length, name,
// packed mark and body size in that order. The name's length has one byte, hence the limit of 255.
bool jam_entry(const JamItem& jam, EntryBytes& entry, std::string& error) {
  if (jam.name.size() > 255) {
    error = "jam name \"" + jam.name.substr(0, 32) + "...\" is longer than 255 bytes";
    return false;
  }
  if (!fits_u32(jam.body.size())) {
    error = "jam " + jam.name + " is larger than 4 GiB";
    return false;
  }
  append_u8(entry.header, jam.tag);
  append_u8(entry.header, static_cast<std::uint8_t>(jam.name.size()));
  entry.header.insert(entry.header.end(), jam.name.begin(), jam.name.end());
  append_u8(entry.header, jam.packed);
  append_le32(entry.header, static_cast<std::uint32_t>(jam.body.size()));
  entry.parts[0] = jam.body;
  return true;
}

// Entry `index` of a section (the body itself for the single-body kinds).
bool entry_bytes(const PackageContents& contents, SectionKind kind, std::size_t index, EntryBytes& entry,
                 std::string& error) {
  // The cases below append to the header, so leftovers of an earlier entry would end up in front
  // of this one.
  entry = EntryBytes{};
  switch (kind) {
    case SECTION_CAR_DRIVER_DATA:
    case SECTION_GAME_SETTINGS: {
      const ByteString& body = kind == SECTION_CAR_DRIVER_DATA ? *contents.car_driver_data : *contents.game_settings;
      const std::uint32_t size = kind == SECTION_CAR_DRIVER_DATA ? CAR_DRIVER_SECTION_SIZE : GAME_SETTINGS_SECTION_SIZE;
      // These bodies are stored without a header or length. The reader relies on the fixed size
      // alone, so no other size can be accepted.
      if (body.size() != size) {
        error = std::string(section_name(kind)) + " must be exactly " + std::to_string(size) + " bytes, not " +
                std::to_string(body.size());
        return false;
      }
      entry.parts[0] = body;
      return true;
    }
    case SECTION_CAR_JAMS:
      return jam_entry(contents.car_jams[index], entry, error);
    case SECTION_HELMET_JAM:
      return jam_entry(*contents.helmet_jam, entry, error);
    case SECTION_WHEEL_JAMS:
      return jam_entry(contents.wheel_jams[index], entry, error);
    case SECTION_OTHER_JAMS:
      return jam_entry(contents.other_jams[index], entry, error);
    case SECTION_COCKPITS: {
      const CockpitItem& cockpit = contents.cockpits[index];
      // The tables' length isn't stored either; only the picture's size goes into the header, and
      // the tables follow the picture directly.
      if (cockpit.tables.size() != COCKPIT_TABLES_SIZE) {
        error = "cockpit tables must be exactly " + std::to_string(COCKPIT_TABLES_SIZE) + " bytes, not " +
                std::to_string(cockpit.tables.size());
        return false;
      }
      if (!fits_u32(cockpit.bitmap.size())) {
        error = "cockpit picture is larger than 4 GiB";
        return false;
      }
      append_u8(entry.header, cockpit.detail);
      append_le32(entry.header, static_cast<std::uint32_t>(cockpit.bitmap.size()));
      entry.parts[0] = cockpit.bitmap;
      entry.parts[1] = cockpit.tables;
      return true;
    }
    case SECTION_SOUND_EFFECTS: {
      const SoundItem& sound = contents.sound_effects[index];
      if (!fits_u32(sound.body.size())) {
        error = "sound effect is larger than 4 GiB";
        return false;
      }
      append_u8(entry.header, sound.sample_number);
      append_le32(entry.header, static_cast<std::uint32_t>(sound.body.size()));
      entry.parts[0] = sound.body;
      return true;
    }
  }
  return true;
}

// Runs before anything is built, since the message length is later cast to two bytes and each
// section's count to one. Without it, 256 entries would be stored as 0, an absent section.
bool check_counts(const PackageContents& contents, std::string& error) {
  if (contents.message.size() > std::numeric_limits<std::uint16_t>::max()) {
    error = "message of " + std::to_string(contents.message.size()) + " bytes is longer than 65,535 bytes";
    return false;
  }
  for (int kind = 0; kind < SECTION_KIND_COUNT; ++kind) {
    const std::size_t entries = entry_count(contents, static_cast<SectionKind>(kind));
    if (entries > 255) {
      error = std::string(section_name(static_cast<SectionKind>(kind))) + " holds " + std::to_string(entries) +
              " entries; a section holds at most 255";
      return false;
    }
  }
  return true;
}

// The section table with its rows still 0, and the message block.
ByteString package_head(const PackageContents& contents) {
  // A row that set_row never touches keeps count 0, which marks its section as absent.
  ByteString head(SECTION_TABLE_SIZE, 0);
  append_le16(head, static_cast<std::uint16_t>(contents.message.size()));
  append_bytes(head, contents.message);
  return head;
}

// Rows are 5 bytes wide: cockpits, kind 6, have their count at byte 30 and their offset at bytes
// 31 to 34. `head` may be the whole package buffer, as only its first 40 bytes are addressed.
void set_row(ByteString& head, int kind, std::uint8_t count, std::uint32_t offset) {
  head[kind * 5] = count;
  store_le32(head.data() + kind * 5 + 1, offset);
}

}  // namespace

// The closing zero is counted in the message length, so "Hi" takes 3 bytes and an empty text still
// takes 1.
ByteString message_text(std::string_view text) {
  ByteString bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// Appends to `out` only after every check has passed, so a failure leaves it as it was.
bool write_package(const PackageContents& contents, std::uint32_t package_offset, ByteString& out, std::string& error,
                   const PackageLayout& layout) {
  if (!check_counts(contents, error)) return false;
  // Everything is built relative to the package's start, then placed.
  ByteString package = package_head(contents);
  const std::size_t head_size = package.size();

  // Entry ranges by section kind: the digests follow table order, whatever
  // order the sections are stored in.
  std::array<std::vector<std::pair<std::size_t, std::size_t>>, SECTION_KIND_COUNT> ranges;
  for (int kind : layout.section_order) {
    const std::size_t entries = entry_count(contents, static_cast<SectionKind>(kind));
    // An override changes only the count in the row; the entries present in the contents are
    // stored regardless.
    const std::uint8_t count = layout.count_override[kind].value_or(static_cast<std::uint8_t>(entries));
    if (count == 0 && entries == 0) continue;  // no filler for an absent section
    package.insert(package.end(), layout.gap, 0);
    // Taken behind the gap, so that the row points at the first entry and not at filler. With
    // package_offset 1000, a 3-byte message and no gap, the first section starts at 1000 + 45 =
    // 1045.
    const std::size_t start = package.size();
    for (std::size_t i = 0; i < entries; ++i) {
      EntryBytes entry;
      if (!entry_bytes(contents, static_cast<SectionKind>(kind), i, entry, error)) return false;
      ranges[kind].emplace_back(package.size(), package.size() + entry.size());
      append_bytes(package, entry.header);
      append_bytes(package, entry.parts[0]);
      append_bytes(package, entry.parts[1]);
    }
    const std::uint64_t offset = count == 0 ? 0 : std::uint64_t{package_offset} + start;
    if (offset > POSITION_MAX) {
      error = "package would reach beyond 2 GiB";
      return false;
    }
    set_row(package, kind, count, static_cast<std::uint32_t>(offset));
  }
  if (layout.digest) {
    std::vector<std::uint64_t> digests;
    for (int kind = 0; kind < SECTION_KIND_COUNT; ++kind) {
      // As many entries as the reader walks for the row's count.
      const SectionEntry row{package[kind * 5], 0};
      // The reader refuses a block whose digest count differs from the entries it walks. With
      // three car jams stored and a count of 2 in the row, only the first two get digests.
      const std::size_t walked =
          std::min<std::size_t>(section_entry_count(static_cast<SectionKind>(kind), row), ranges[kind].size());
      for (std::size_t i = 0; i < walked; ++i) {
        const auto [from, to] = ranges[kind][i];
        digests.push_back(digest_of(std::span(package).subspan(from, to - from)));
      }
    }
    // The head is digested after all rows are set, because the reader digests the finished table.
    append_bytes(package, digest_block(digest_of(std::span(package).first(head_size)), digests));
  }
  if (std::uint64_t{package_offset} + package.size() + TRAILER_SIZE > POSITION_MAX) {
    error = "package would reach beyond 2 GiB";
    return false;
  }
  append_bytes(out, package);
  append_le32(out, package_offset);
  append_u8(out, 0);
  return true;
}

// `out` must stand at package_offset on entry: the head goes to the current position, but the
// table is later rewritten at package_offset. Bytes already written stay in the file on failure.
bool write_package_file(File& out, PackageContents& contents, std::uint32_t package_offset, bool digest,
                        const EntryLoader& load, const EntryDropper& drop, std::string& error) {
  if (!check_counts(contents, error)) return false;
  ByteString head = package_head(contents);
  auto write = [&](std::span<const std::uint8_t> bytes) {
    if (out.write(bytes.data(), bytes.size())) return true;
    error = "cannot write the package";
    return false;
  };
  if (!write(head)) return false;  // the rows are written once the sections are placed
  std::uint64_t position = std::uint64_t{package_offset} + head.size();
  std::vector<std::uint64_t> digests;
  for (int kind = 0; kind < SECTION_KIND_COUNT; ++kind) {
    const auto section = static_cast<SectionKind>(kind);
    // Counted before any `load` call, so the contents must already hold all their items; only the
    // bodies can wait for loading.
    const std::size_t entries = entry_count(contents, section);
    if (entries == 0) continue;
    if (position > POSITION_MAX) {
      error = "package would reach beyond 2 GiB";
      return false;
    }
    set_row(head, kind, static_cast<std::uint8_t>(entries), static_cast<std::uint32_t>(position));
    for (std::size_t i = 0; i < entries; ++i) {
      EntryBytes entry;
      // Loading comes first because entry_bytes measures the body and takes views of it.
      if (!load(section, i, error) || !entry_bytes(contents, section, i, entry, error)) return false;
      Digest entry_digest;
      for (std::span<const std::uint8_t> part :
           {std::span<const std::uint8_t>(entry.header), entry.parts[0], entry.parts[1]}) {
        // Feeding the pieces one after another gives the same digest as the reader's single pass
        // from the entry's start to its end.
        entry_digest.update(part.data(), part.size());
        if (!write(part)) return false;
      }
      digests.push_back(entry_digest.value());
      position += entry.size();
      // Comes last in the loop, once the views into the item are no longer used.
      drop(section, i);
    }
  }
  if (digest) {
    // `head` has its final rows in memory while the file still holds zeros there; digesting the
    // file's bytes now would give a value that fails later.
    const ByteString block = digest_block(digest_of(head), digests);
    if (!write(block)) return false;
    position += block.size();
  }
  if (position + TRAILER_SIZE > POSITION_MAX) {
    error = "package would reach beyond 2 GiB";
    return false;
  }
  ByteString trailer;
  append_le32(trailer, package_offset);
  append_u8(trailer, 0);
  if (!write(trailer)) return false;
  // The section table, now that every section has its place.
  if (!out.seek(package_offset) || !write(std::span(head).first(SECTION_TABLE_SIZE)) || !out.seek_from_end(0)) {
    error = "cannot write the package";
    return false;
  }
  return true;
}

}  // namespace ixtrove
