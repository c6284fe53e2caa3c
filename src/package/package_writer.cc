#include "package/package_writer.h"

#include <algorithm>
#include <limits>

#include "package/little_endian.h"
#include "package/package_digest.h"

namespace ixtrove {

namespace {

void append_u8(ByteString& out, std::uint8_t value) { out.push_back(value); }

void append_bytes(ByteString& out, const ByteString& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Where each entry stands in the package being built, for its digest.
using EntryRanges = std::vector<std::pair<std::size_t, std::size_t>>;

bool fits_u32(std::size_t size) { return size <= std::numeric_limits<std::uint32_t>::max(); }

bool append_jam(ByteString& out, const JamItem& jam, std::string& error) {
  if (jam.name.size() > 255) {
    error = "jam name \"" + jam.name.substr(0, 32) + "...\" is longer than 255 bytes";
    return false;
  }
  if (!fits_u32(jam.body.size())) {
    error = "jam " + jam.name + " is larger than 4 GiB";
    return false;
  }
  append_u8(out, jam.tag);
  append_u8(out, static_cast<std::uint8_t>(jam.name.size()));
  out.insert(out.end(), jam.name.begin(), jam.name.end());
  append_u8(out, jam.packed);
  append_le32(out, static_cast<std::uint32_t>(jam.body.size()));
  append_bytes(out, jam.body);
  return true;
}

// The entries of one section, or its single body; `entries` is how many
// entries it holds (0: absent).
bool append_section(ByteString& out, const PackageContents& contents, SectionKind kind, std::size_t& entries,
                    EntryRanges& ranges, std::string& error) {
  auto jams = [&](const std::vector<JamItem>& list) {
    entries = list.size();
    for (const JamItem& jam : list) {
      const std::size_t start = out.size();
      if (!append_jam(out, jam, error)) return false;
      ranges.emplace_back(start, out.size());
    }
    return true;
  };
  switch (kind) {
    case SECTION_CAR_DRIVER_DATA:
    case SECTION_GAME_SETTINGS: {
      const auto& body = kind == SECTION_CAR_DRIVER_DATA ? contents.car_driver_data : contents.game_settings;
      const std::uint32_t size = kind == SECTION_CAR_DRIVER_DATA ? CAR_DRIVER_SECTION_SIZE : GAME_SETTINGS_SECTION_SIZE;
      entries = body ? 1 : 0;
      if (!body) return true;
      if (body->size() != size) {
        error = std::string(section_name(kind)) + " must be exactly " + std::to_string(size) + " bytes, not " +
                std::to_string(body->size());
        return false;
      }
      ranges.emplace_back(out.size(), out.size() + body->size());
      append_bytes(out, *body);
      return true;
    }
    case SECTION_CAR_JAMS:
      return jams(contents.car_jams);
    case SECTION_HELMET_JAM:
      entries = contents.helmet_jam ? 1 : 0;
      if (!contents.helmet_jam) return true;
      ranges.emplace_back(out.size(), 0);
      if (!append_jam(out, *contents.helmet_jam, error)) return false;
      ranges.back().second = out.size();
      return true;
    case SECTION_WHEEL_JAMS:
      return jams(contents.wheel_jams);
    case SECTION_OTHER_JAMS:
      return jams(contents.other_jams);
    case SECTION_COCKPITS:
      entries = contents.cockpits.size();
      for (const CockpitItem& cockpit : contents.cockpits) {
        if (cockpit.tables.size() != COCKPIT_TABLES_SIZE) {
          error = "cockpit tables must be exactly " + std::to_string(COCKPIT_TABLES_SIZE) + " bytes, not " +
                  std::to_string(cockpit.tables.size());
          return false;
        }
        if (!fits_u32(cockpit.bitmap.size())) {
          error = "cockpit picture is larger than 4 GiB";
          return false;
        }
        ranges.emplace_back(out.size(), out.size() + 5 + cockpit.bitmap.size() + cockpit.tables.size());
        append_u8(out, cockpit.detail);
        append_le32(out, static_cast<std::uint32_t>(cockpit.bitmap.size()));
        append_bytes(out, cockpit.bitmap);
        append_bytes(out, cockpit.tables);
      }
      return true;
    case SECTION_SOUND_EFFECTS:
      entries = contents.sound_effects.size();
      for (const SoundItem& sound : contents.sound_effects) {
        if (!fits_u32(sound.body.size())) {
          error = "sound effect is larger than 4 GiB";
          return false;
        }
        ranges.emplace_back(out.size(), out.size() + 5 + sound.body.size());
        append_u8(out, sound.sample_number);
        append_le32(out, static_cast<std::uint32_t>(sound.body.size()));
        append_bytes(out, sound.body);
      }
      return true;
  }
  return true;
}

}  // namespace

ByteString message_text(std::string_view text) {
  ByteString bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

bool write_package(const PackageContents& contents, std::uint32_t package_offset, ByteString& out, std::string& error,
                   const PackageLayout& layout) {
  if (contents.message.size() > std::numeric_limits<std::uint16_t>::max()) {
    error = "message of " + std::to_string(contents.message.size()) + " bytes is longer than 65,535 bytes";
    return false;
  }
  // Everything is built relative to the package's start, then placed.
  ByteString package(SECTION_TABLE_SIZE, 0);
  append_le16(package, static_cast<std::uint16_t>(contents.message.size()));
  append_bytes(package, contents.message);

  // Entry ranges by section kind: the digests follow table order, whatever
  // order the sections are stored in.
  std::array<EntryRanges, SECTION_KIND_COUNT> ranges;
  for (int kind : layout.section_order) {
    package.insert(package.end(), layout.gap, 0);
    const std::size_t start = package.size();
    std::size_t entries = 0;
    if (!append_section(package, contents, static_cast<SectionKind>(kind), entries, ranges[kind], error)) {
      return false;
    }
    if (entries > 255) {
      error = std::string(section_name(static_cast<SectionKind>(kind))) + " holds " + std::to_string(entries) +
              " entries; a section holds at most 255";
      return false;
    }
    std::uint8_t count = layout.count_override[kind].value_or(static_cast<std::uint8_t>(entries));
    if (count == 0 && entries == 0) package.resize(start - layout.gap);  // no filler for an absent section
    const std::uint64_t offset = count == 0 ? 0 : std::uint64_t{package_offset} + start;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      error = "package would reach beyond 2 GiB";
      return false;
    }
    package[kind * 5] = count;
    store_le32(package.data() + kind * 5 + 1, static_cast<std::uint32_t>(offset));
  }
  if (layout.digest) {
    std::vector<std::uint64_t> digests;
    for (int kind = 0; kind < SECTION_KIND_COUNT; ++kind) {
      // As many entries as the reader walks for the row's count.
      const SectionEntry row{package[kind * 5], 0};
      const std::size_t walked =
          std::min<std::size_t>(section_entry_count(static_cast<SectionKind>(kind), row), ranges[kind].size());
      for (std::size_t i = 0; i < walked; ++i) {
        const auto [from, to] = ranges[kind][i];
        digests.push_back(digest_of(std::span(package).subspan(from, to - from)));
      }
    }
    const std::uint64_t head = digest_of(std::span(package).first(SECTION_TABLE_SIZE + 2 + contents.message.size()));
    append_bytes(package, digest_block(head, digests));
  }
  if (std::uint64_t{package_offset} + package.size() + TRAILER_SIZE >
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    error = "package would reach beyond 2 GiB";
    return false;
  }
  append_bytes(out, package);
  append_le32(out, package_offset);
  append_u8(out, 0);
  return true;
}

}  // namespace ixtrove
