/*
 * Opens a built installer, indexes the package at its end and reads stored item bodies back by
 * position. open_installer fills the File and the PackageIndex that the body readers and
 * find_install_faults then work on. When indexing fails, looks_like_package decides whether the
 * message speaks of damage or of no package at all. The readers share one File and move its
 * position, so each read seeks first.
 */
#include "pack/pack_installer.h"

#include "base/dos_name.h"
#include "codec/jam_codec.h"
#include "pack/pack_manifest.h"

namespace ixtrove {

namespace {

// Relies on the jam kinds being consecutive in SectionKind, from car jams to other jams.
bool is_jam_kind(SectionKind kind) { return kind >= SECTION_CAR_JAMS && kind <= SECTION_OTHER_JAMS; }

// After a failure bytes still has the full requested size, so callers must go by the result and
// not by the length.
bool read_at(File& file, std::int64_t position, std::size_t size, ByteString& bytes) {
  bytes.assign(size, 0);
  return file.seek(position) && file.read_exact(bytes.data(), size);
}

}  // namespace

bool looks_like_package(File& file) {
  const std::int64_t size = file.size();
  std::int32_t offset = 0;
  SectionTable table;
  if (size < static_cast<std::int64_t>(TRAILER_SIZE + SECTION_TABLE_SIZE + 2) || !locate_package(file, offset) ||
      offset < 0 || offset + static_cast<std::int64_t>(SECTION_TABLE_SIZE + 2) > size - TRAILER_SIZE ||
      !read_section_table(file, table)) {
    return false;
  }
  for (const SectionEntry& row : table) {
    // A row with count 0 is absent and its offset is not looked at; a present row must start
    // before the trailer.
    if (row.count != 0 && (row.offset < 0 || row.offset >= size - static_cast<std::int64_t>(TRAILER_SIZE))) {
      return false;
    }
  }
  return true;
}

bool open_installer(const std::string& path, File& file, PackageIndex& index, std::string& error) {
  std::string reason;
  if (!check_readable_file(path, reason)) {
    error = path + ": cannot open: " + reason;
    return false;
  }
  file = File::open_native(path, "rb");
  if (!file) {
    error = path + ": cannot open: " + system_reason();
    return false;
  }
  PackageDamage damage;
  if (!index_package(file, index, damage)) {
    error = path + (looks_like_package(file) ? ": damaged: " + damage_text(damage)
                                             : std::string(": not an Ixtrove installer (no package at its end)"));
    return false;
  }
  return true;
}

std::string damage_text(const PackageDamage& damage) {
  return damage.where + ", at offset " + std::to_string(damage.offset) + ": " + damage.what;
}

bool read_item_body(File& file, const PackageItem& item, ByteString& body) {
  return read_at(file, item.body_start, item.body_size, body);
}

// The tables directly follow the bitmap, and body_size counts the bitmap alone.
bool read_cockpit_tables(File& file, const PackageItem& item, ByteString& tables) {
  return read_at(file, item.body_start + item.body_size, COCKPIT_TABLES_SIZE, tables);
}

bool find_install_faults(File& file, const PackageIndex& index, std::vector<InstallFault>& faults) {
  faults.clear();
  for (const PackageItem& item : index.items) {
    if (!is_jam_kind(item.kind)) continue;
    const std::string where = entry_place(item.kind, item.index);
    if (!is_plain_file_name(item.name)) {
      faults.push_back(
          {where, item.start + 2,
           "name \"" + printable(item.name) + "\" is not a plain file name; the installer refuses to install it"});
    }
    // Flag 0 means stored plain, with nothing to expand; any other value counts as packed.
    if (item.packed == 0) continue;
    ByteString code;
    ByteString expanded;
    if (!read_item_body(file, item, code)) return false;
    if (!expand_runs_bytes(code, expanded)) {
      // In memory the code can only fail on a marker that is its last byte.
      faults.push_back({where, item.body_start + item.body_size - 1,
                        "packed body ends in a run marker without its value byte; the installer refuses to "
                        "install it"});
    }
  }
  return true;
}

std::string item_label(const PackageItem& item) {
  static constexpr std::string_view SINGULAR[SECTION_KIND_COUNT] = {
      "car/driver data", "game settings", "car jam", "helmet jam", "wheel jam", "other jam", "cockpit", "sound effect",
  };
  std::string label(SINGULAR[item.kind]);
  // The index counts from 0, so index 1 of the car jams reads "car jam 2"; the helmet jam gets no
  // number.
  if (section_has_entries(item.kind) && item.kind != SECTION_HELMET_JAM) label += " " + std::to_string(item.index + 1);
  return label;
}

std::string printable(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string shown;
  for (char c : text) {
    // Without the cast a signed char of 0x80 or above would be negative and pass for a control
    // byte. Byte 0x1B becomes \x1B, while 0x82 stays as it is.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace ixtrove
