/*
 * Reads a package that ends in a trailer, whose first four bytes say where the section table lies;
 * the message block follows the table, and the table's rows point at the items. There are two ways
 * in. locate_package, read_section_table and show_message move the stream and work in that order,
 * each starting where the one before stopped. index_package reads at offsets, checks every item
 * against the start of the trailer, and leaves the stream where show_message can begin.
 * executable_image_end stands apart: it works out from an ELF, PE or MZ file's own headers where
 * its image ends.
 */
#include "package/package.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/byte_order.h"
#include "console/console.h"
#include "package/package_digest.h"
#include "platform/file.h"

namespace ixtrove {

namespace {

bool read_u8(File& stream, std::uint8_t& value) { return stream.read_exact(&value, 1).ok(); }

// The value is set only once both bytes have arrived; a short read leaves the caller's variable as
// it was.
bool read_u16(File& stream, std::uint16_t& value) {
  std::uint8_t bytes[2];
  if (!stream.read_exact(bytes, 2)) return false;
  value = load_le16(bytes);
  return true;
}

bool read_u32(File& stream, std::uint32_t& value) {
  std::uint8_t bytes[4];
  if (!stream.read_exact(bytes, 4)) return false;
  value = load_le32(bytes);
  return true;
}

// Offsets are signed in the package: the bytes FF FF FF FF give -1, which a range check can refuse
// as negative.
bool read_i32(File& stream, std::int32_t& value) {
  std::uint32_t raw;
  if (!read_u32(stream, raw)) return false;
  value = static_cast<std::int32_t>(raw);
  return true;
}

// A negative value is shown as a sign and its magnitude, so -1 becomes "-0x1". The digits come out
// lowest first and are each put in front: 0x2F gives F, then 2. The loop runs once even for 0,
// which gives "0x0".
std::string hex(std::int64_t value) {
  static const char* digits = "0123456789ABCDEF";
  if (value < 0) return "-" + hex(-value);
  std::string text;
  do {
    text.insert(text.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + text;
}

PackageDamage damage_at(std::string where, std::int64_t offset, std::string what) {
  return PackageDamage{std::move(where), offset, std::move(what), {}};
}

}  // namespace

// One blank, control character or byte above ASCII empties the whole result, so a damage report
// gets either the exact name or none. Bytes from 0x80 up fail whether char is signed (they are
// below the blank) or unsigned (they are above 0x7F).
std::string shown_name(std::string_view name) {
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
  return plain ? std::string(name) : std::string();
}


// The index counts from 0 but is shown from 1: index 2 of the car jams gives "car jams, entry 3".
// A section that holds at most one item gets its name alone.
std::string entry_place(SectionKind kind, int index) {
  std::string place(section_name(kind));
  if (section_has_entries(kind) && kind != SECTION_HELMET_JAM) place += ", entry " + std::to_string(index + 1);
  return place;
}

std::string_view section_name(SectionKind kind) {
  switch (kind) {
    case SECTION_CAR_DRIVER_DATA:
      return "car/driver data";
    case SECTION_GAME_SETTINGS:
      return "game settings";
    case SECTION_CAR_JAMS:
      return "car jams";
    case SECTION_HELMET_JAM:
      return "helmet jam";
    case SECTION_WHEEL_JAMS:
      return "wheel jams";
    case SECTION_OTHER_JAMS:
      return "other jams";
    case SECTION_COCKPITS:
      return "cockpits";
    case SECTION_SOUND_EFFECTS:
      return "sound effects";
  }
  return "unknown section";
}

bool section_has_entries(SectionKind kind) { return kind != SECTION_CAR_DRIVER_DATA && kind != SECTION_GAME_SETTINGS; }

// For a section of one item the count only says whether it is present: a helmet jam row with count
// 7 still means one item, while a wheel jams row with count 7 means seven.
int section_entry_count(SectionKind kind, const SectionEntry& row) {
  if (row.count == 0) return 0;
  if (!section_has_entries(kind) || kind == SECTION_HELMET_JAM) return 1;
  return row.count;
}

// On success the stream stands at the section table, where read_section_table expects it. The
// offset may already be set when the last seek fails, so only the return value tells whether it
// can be used.
bool locate_package(File& stream, std::int32_t& package_offset) {
  return stream.seek_from_end(-static_cast<std::int64_t>(TRAILER_SIZE)) && read_i32(stream, package_offset) &&
         stream.seek(package_offset);
}

// A row is five bytes, a count and a little-endian offset. A failure can leave the first rows
// filled and the others untouched.
bool read_section_table(File& stream, SectionTable& table) {
  for (SectionEntry& row : table) {
    if (!read_u8(stream, row.count) || !read_i32(stream, row.offset)) return false;
  }
  return true;
}

// Expects the stream at the message's length, right behind the section table. An empty message or
// a failed read prints nothing and is not reported.
void show_message(File& stream) {
  std::uint16_t length = 0;
  if (!read_u16(stream, length) || length == 0) return;
  std::vector<char> text(length);
  if (!stream.read_exact(text.data(), length)) return;
  // The text ends at its first NUL or, without one, at its full length: ten bytes with a NUL at
  // index 4 print four characters.
  std::size_t shown = std::find(text.begin(), text.end(), '\0') - text.begin();
  print_package_text(std::string_view(text.data(), shown));
  console_print("\n\n");
}

// The fixed part is 7 bytes: tag, name length, packed flag and a 4-byte body size, with the name
// between the second and third. A name of 5 bytes puts the flag at 7 and the size at 8, and the
// result is 12. No header is shorter than 7, so 0 can stand for one that is cut off.
std::size_t decode_jam_entry_header(std::span<const std::uint8_t> bytes, JamEntryHeader& header) {
  header = JamEntryHeader{};
  // The order matters: the first test makes sure that bytes[1] exists before the second one uses
  // it.
  if (bytes.size() < 7 || bytes.size() < 7u + bytes[1]) return 0;
  header.tag = bytes[0];
  header.name_length = bytes[1];
  std::memcpy(header.name.data(), bytes.data() + 2, header.name_length);
  // A name of 255 bytes puts this terminator at index 255, so the name array needs 256 places.
  header.name[header.name_length] = '\0';
  header.packed = bytes[2 + header.name_length];
  header.body_size = load_le32(bytes.data() + 3 + header.name_length);
  return 7u + header.name_length;
}

bool read_jam_entry_header(File& stream, std::int64_t entry_start, JamEntryHeader& header, std::int64_t& next_entry) {
  header = JamEntryHeader{};
  if (!stream.seek(entry_start) || !read_u8(stream, header.tag) || !read_u8(stream, header.name_length)) return false;
  if (!stream.read_exact(header.name.data(), header.name_length)) return false;
  header.name[header.name_length] = '\0';
  if (!read_u8(stream, header.packed) || !read_u32(stream, header.body_size)) return false;
  // The next entry follows the body directly: an entry at 100 with a 5-byte name and a 50-byte
  // body gives 162. The sum is made in 64 bits because the body size can take all 32. It is not
  // compared with the file's length here; index_section does that for its own items.
  next_entry = entry_start + 7 + header.name_length + static_cast<std::int64_t>(header.body_size);
  return true;
}

bool read_cockpit_entry_header(File& stream, std::int64_t entry_start, CockpitEntryHeader& header,
                               std::int64_t& next_entry) {
  header = CockpitEntryHeader{};
  if (!stream.seek(entry_start) || !read_u8(stream, header.detail) || !read_u32(stream, header.bitmap_size)) {
    return false;
  }
  // The bitmap size does not count the tables that follow the bitmap, so their fixed size is
  // added, or the next header would be read from inside them.
  next_entry = entry_start + 5 + static_cast<std::int64_t>(header.bitmap_size) + COCKPIT_TABLES_SIZE;
  return true;
}

bool read_sound_entry_header(File& stream, std::int64_t entry_start, SoundEntryHeader& header,
                             std::int64_t& next_entry) {
  header = SoundEntryHeader{};
  if (!stream.seek(entry_start) || !read_u8(stream, header.sample_number) || !read_u32(stream, header.body_size)) {
    return false;
  }
  next_entry = entry_start + 5 + static_cast<std::int64_t>(header.body_size);
  return true;
}

namespace {

// The longest entry header: a jam's with a name of 255 bytes.
constexpr std::size_t LONGEST_HEADER = 7 + 255;

// Reads the items of one present section into `index`, checking each against
// `limit`, the first byte of the trailer. Each
// header is read at its offset, as much of the longest header as the file
// holds from there.
bool index_section(File& stream, SectionKind kind, std::int64_t limit, PackageIndex& index, PackageDamage& damage) {
  const SectionEntry& row = index.table[kind];
  // The row gives only the first item's offset; the others lie back to back, each starting at the
  // end of the one before. A row with count 0 never enters the loop, so its offset is not checked.
  std::int64_t position = row.offset;
  std::array<std::uint8_t, LONGEST_HEADER> bytes;
  for (int i = 0; i < section_entry_count(kind, row); ++i) {
    PackageItem item;
    item.kind = kind;
    item.index = i;
    item.start = position;
    // Refusing a negative position first keeps the cast to an unsigned offset below meaningful. A
    // position equal to the limit passes here, but the item is then refused because its header or
    // body would reach into the trailer.
    if (position < 0 || position > limit) {
      damage = damage_at(entry_place(kind, i), position, "starts outside the package");
      return false;
    }
    bool read = true;
    // These two sections have no header: their bodies start at the row's offset and have a fixed
    // size.
    if (kind == SECTION_CAR_DRIVER_DATA || kind == SECTION_GAME_SETTINGS) {
      item.body_start = position;
      item.body_size = kind == SECTION_CAR_DRIVER_DATA ? CAR_DRIVER_SECTION_SIZE : GAME_SETTINGS_SECTION_SIZE;
      item.end = position + item.body_size;
    } else {
      // At least the 5 bytes of the trailer lie behind the position.
      const auto held = static_cast<std::size_t>(std::min<std::int64_t>(LONGEST_HEADER, index.file_size - position));
      read = stream.read_at(static_cast<std::uint64_t>(position), bytes.data(), held).ok();
      const bool jam = kind != SECTION_COCKPITS && kind != SECTION_SOUND_EFFECTS;
      if (read && jam) {
        // A header that runs past the end of the file cannot be read.
        JamEntryHeader header;
        const std::size_t size = decode_jam_entry_header(std::span(bytes.data(), held), header);
        read = size != 0;
        item.tag = header.tag;
        item.name.assign(header.name.data(), header.name_length);
        item.packed = header.packed;
        item.body_size = header.body_size;
        item.body_start = position + static_cast<std::int64_t>(size);
        item.end = item.body_start + item.body_size;
      } else if (read) {
        // Cockpits and sounds share one 5-byte header, a byte and a 32-bit size. At position 200
        // with size 1000 the body starts at 205 and ends at 1205; a cockpit's end then moves on by
        // its tables.
        item.body_size = load_le32(bytes.data() + 1);
        item.body_start = position + 5;
        item.end = item.body_start + item.body_size;
        if (kind == SECTION_COCKPITS) {
          item.detail = bytes[0];
          item.end += COCKPIT_TABLES_SIZE;
        } else {
          item.sample_number = bytes[0];
        }
      }
    }
    // This comes before the body check because item.end means nothing when the header could not be
    // decoded. A body that starts exactly at the limit is allowed if it is empty.
    if (!read || item.body_start > limit) {
      damage = damage_at(entry_place(kind, i), position, "header runs past the end of the package");
      return false;
    }
    // An item may end exactly at the limit. With a limit of 1000, a body of 101 bytes at 900 ends
    // at 1001 and is refused. For a cockpit the size reported includes its tables.
    if (item.end > limit) {
      damage = damage_at(
          entry_place(kind, i), item.body_start,
          "body of " + std::to_string(item.end - item.body_start) + " bytes runs past the end of the package");
      damage.name = shown_name(item.name);
      return false;
    }
    if (kind == SECTION_COCKPITS && item.detail > 1) {
      damage = damage_at(entry_place(kind, i), position,
                         "cockpit detail " + std::to_string(item.detail) + " is neither 0 nor 1");
      return false;
    }
    if (kind == SECTION_SOUND_EFFECTS && item.sample_number > SAMPLE_NUMBER_MAX) {
      damage = damage_at(entry_place(kind, i), position,
                         "sample number " + std::to_string(item.sample_number) + " is above 99");
      return false;
    }
    position = item.end;
    index.items.push_back(std::move(item));
  }
  return true;
}

}  // namespace

// The checks run from the trailer inwards, because each one relies on offsets the earlier ones
// have proved, and the first damage found ends the work. After a failure the index may be partly
// filled.
bool index_package(File& stream, PackageIndex& index, PackageDamage& damage) {
  index = PackageIndex{};
  index.file_size = stream.size();
  if (index.file_size < static_cast<std::int64_t>(TRAILER_SIZE)) {
    damage = damage_at("trailer", 0,
                       "file of " + std::to_string(std::max<std::int64_t>(index.file_size, 0)) +
                           " bytes is too short to hold a trailer");
    return false;
  }
  // Everything is read at its offset; once the check is done, the stream is
  // placed at the message block.
  const std::int64_t limit = index.file_size - TRAILER_SIZE;
  std::uint8_t field[4] = {};
  const bool located = stream.read_at(static_cast<std::uint64_t>(limit), field, 4).ok();
  index.package_offset = static_cast<std::int32_t>(load_le32(field));
  // The sum is made in 64 bits, since an offset near 0x7FFFFFFF would overflow 32. The 2 is the
  // message's length field, which has to fit in front of the trailer together with the table.
  if (!located || index.package_offset < 0 ||
      index.package_offset + static_cast<std::int64_t>(SECTION_TABLE_SIZE) + 2 > limit) {
    damage = damage_at("trailer", limit,
                       "package offset " + hex(index.package_offset) + " leaves no room for the section table");
    return false;
  }
  // The table's rows, then the message block's length.
  std::array<std::uint8_t, SECTION_TABLE_SIZE + 2> head;
  if (!stream.read_at(static_cast<std::uint64_t>(index.package_offset), head.data(), head.size())) {
    damage = damage_at("section table", index.package_offset, "cannot be read");
    return false;
  }
  // Rows are five bytes apart: kind 2 has its count in byte 10 and its offset in bytes 11 to 14.
  for (int kind = 0; kind < SECTION_KIND_COUNT; ++kind) {
    SectionEntry& row = index.table[kind];
    row.count = head[5 * kind];
    row.offset = static_cast<std::int32_t>(load_le32(head.data() + 5 * kind + 1));
  }
  const std::int64_t message_start = index.package_offset + SECTION_TABLE_SIZE;
  const std::uint16_t length = load_le16(head.data() + SECTION_TABLE_SIZE);
  index.message_length = length;
  if (message_start + 2 + length > limit) {
    damage = damage_at("message", message_start,
                       "text of " + std::to_string(length) + " bytes runs past the end of the package");
    return false;
  }
  index.message.resize(length);
  if (!stream.read_at(static_cast<std::uint64_t>(message_start + 2), index.message.data(), length)) {
    damage = damage_at("message", message_start + 2, "text cannot be read");
    return false;
  }
  for (int kind = 0; kind < SECTION_KIND_COUNT; ++kind) {
    if (!index_section(stream, static_cast<SectionKind>(kind), limit, index, damage)) return false;
  }
  if (!check_package_digest(stream, index, damage)) return false;
  // The stream goes to the length field, not to the text, because show_message reads the length
  // itself.
  if (!stream.seek(message_start)) {
    damage = damage_at("message", message_start, "cannot be read");
    return false;
  }
  return true;
}

namespace {

// Enough for the whole ELF64 header, which is 64 bytes, and for an MZ header up to the PE offset
// in its last four bytes, at 0x3C.
constexpr std::int64_t IMAGE_HEADER_READ = 64;

// The end of an ELF image: the furthest of its program headers' file bytes,
// its section headers' bytes and both header tables.
std::int64_t elf_image_end(File& stream, const std::uint8_t* head) {
  const bool wide = head[4] == 2;
  if ((head[4] != 1 && !wide) || head[5] != 1) return -1;  // little-endian ELF32 or ELF64 only
  // ELF64 stores these offsets in 8 bytes and ELF32 in 4, which is why the later fields lie at
  // different places in the two.
  const std::uint64_t ph_offset = wide ? load_le64(head + 32) : load_le32(head + 28);
  const std::uint64_t sh_offset = wide ? load_le64(head + 40) : load_le32(head + 32);
  const std::uint16_t ph_size = load_le16(head + (wide ? 54 : 42));
  const std::uint16_t ph_count = load_le16(head + (wide ? 56 : 44));
  const std::uint16_t sh_size = load_le16(head + (wide ? 58 : 46));
  const std::uint16_t sh_count = load_le16(head + (wide ? 60 : 48));
  const std::uint64_t file_size = static_cast<std::uint64_t>(stream.size());
  // Bounding the offsets by the file's size first keeps the 64-bit sums below from wrapping.
  if (ph_offset > file_size || sh_offset > file_size) return -1;
  std::uint64_t end = static_cast<std::uint64_t>(IMAGE_HEADER_READ);
  // For example, 13 program headers of 56 bytes at offset 64 end at 64 + 728 = 792.
  end = std::max(end, ph_offset + std::uint64_t{ph_size} * ph_count);
  if (sh_offset != 0) end = std::max(end, sh_offset + std::uint64_t{sh_size} * sh_count);
  if (end > file_size) return -1;
  std::uint8_t row[64] = {};
  for (std::uint16_t i = 0; i < ph_count; ++i) {
    // A row must be long enough to hold the fields read from it and short enough for the buffer.
    // The test sits inside the loop, so a file without program headers may give any row size.
    if (ph_size < (wide ? 40 : 20) || ph_size > sizeof(row)) return -1;
    if (!stream.read_at(ph_offset + std::uint64_t{ph_size} * i, row, ph_size)) return -1;
    const std::uint64_t offset = wide ? load_le64(row + 8) : load_le32(row + 4);
    const std::uint64_t bytes = wide ? load_le64(row + 32) : load_le32(row + 16);
    if (offset > file_size || bytes > file_size) return -1;
    end = std::max(end, offset + bytes);
  }
  for (std::uint16_t i = 0; sh_offset != 0 && i < sh_count; ++i) {
    if (sh_size < (wide ? 40 : 28) || sh_size > sizeof(row)) return -1;
    if (!stream.read_at(sh_offset + std::uint64_t{sh_size} * i, row, sh_size)) return -1;
    constexpr std::uint32_t NO_BITS = 8;  // a section that takes no bytes of the file
    // Such a section still states a size, that of its memory; counting it could put the end beyond
    // bytes the file really has.
    if (load_le32(row + 4) == NO_BITS) continue;
    const std::uint64_t offset = wide ? load_le64(row + 24) : load_le32(row + 16);
    const std::uint64_t bytes = wide ? load_le64(row + 32) : load_le32(row + 20);
    if (offset > file_size || bytes > file_size) return -1;
    end = std::max(end, offset + bytes);
  }
  return static_cast<std::int64_t>(end);
}

// The end of a PE image: the furthest of its sections' raw bytes, its COFF
// symbol and string tables and its signature. An MZ file without a PE
// header ends where its own header says (pages of 512 bytes).
std::int64_t mz_image_end(File& stream, const std::uint8_t* head) {
  const std::uint64_t file_size = static_cast<std::uint64_t>(stream.size());
  const std::uint32_t pe_offset = load_le32(head + 0x3C);
  std::uint8_t pe[24] = {};
  if (pe_offset == 0 || pe_offset + std::uint64_t{sizeof(pe)} > file_size ||
      !stream.read_at(pe_offset, pe, sizeof(pe)) || load_le32(pe) != 0x00004550) {
    const std::uint16_t last_page = load_le16(head + 2);
    const std::uint16_t pages = load_le16(head + 4);
    if (pages == 0) return -1;
    // The last page may be partly used, and 0 there means it is full: 3 pages with 100 in the last
    // give 2 * 512 + 100 = 1124, and with 0 they give 1536.
    return std::int64_t{pages - 1} * 512 + (last_page == 0 ? 512 : last_page);
  }
  const std::uint16_t section_count = load_le16(pe + 6);
  const std::uint32_t symbols = load_le32(pe + 12);
  const std::uint32_t symbol_count = load_le32(pe + 16);
  const std::uint16_t optional_size = load_le16(pe + 20);
  const std::uint64_t optional_start = pe_offset + std::uint64_t{sizeof(pe)};
  // The section table follows the optional header, whose size varies, so it is found through the
  // stated size.
  const std::uint64_t table = optional_start + optional_size;
  std::uint64_t end = table + std::uint64_t{40} * section_count;
  if (end > file_size) return -1;
  std::uint8_t row[40] = {};
  for (std::uint16_t i = 0; i < section_count; ++i) {
    if (!stream.read_at(table + std::uint64_t{40} * i, row, sizeof(row))) return -1;
    end = std::max(end, std::uint64_t{load_le32(row + 20)} + load_le32(row + 16));
  }
  if (symbols != 0) {
    // Symbol records are 18 bytes, and the string table starts right behind them with a length
    // that counts its own 4 bytes. Ten symbols at 1000 put the strings at 1180; a stored length of
    // 0 still ends them at 1184.
    const std::uint64_t strings = symbols + std::uint64_t{18} * symbol_count;
    std::uint8_t length[4] = {};
    if (strings + 4 > file_size || !stream.read_at(strings, length, 4)) return -1;
    end = std::max(end, strings + std::max<std::uint32_t>(load_le32(length), 4));
  }
  // The certificate table: data directory 4, whose offset is a file offset.
  const std::uint16_t magic_size = optional_size >= 2 ? optional_size : 0;
  if (magic_size != 0) {
    std::uint8_t magic[2] = {};
    if (!stream.read_at(optional_start, magic, 2)) return -1;
    // The directories start later in a PE32+ header (magic 0x20B). Entry 4 lies 32 bytes further
    // on, at 144 instead of 128, and is used only if the optional header reaches past its 8 bytes.
    const std::uint64_t directories = load_le16(magic) == 0x20B ? 112 : 96;
    const std::uint64_t certificate = directories + 8 * 4;
    if (optional_size >= certificate + 8) {
      std::uint8_t entry[8] = {};
      if (!stream.read_at(optional_start + certificate, entry, 8)) return -1;
      if (load_le32(entry) != 0) end = std::max(end, std::uint64_t{load_le32(entry)} + load_le32(entry + 4));
    }
  }
  return end > file_size ? -1 : static_cast<std::int64_t>(end);
}

}  // namespace

// Gives -1 for a file that is too short, cannot be read or is neither ELF nor MZ. Both parsers
// index into the head without checks of their own, so all 64 bytes must have been read before they
// are called.
std::int64_t executable_image_end(File& stream) {
  std::uint8_t head[IMAGE_HEADER_READ] = {};
  if (stream.size() < IMAGE_HEADER_READ || !stream.read_at(0, head, sizeof(head))) return -1;
  if (head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return elf_image_end(stream, head);
  if (head[0] == 'M' && head[1] == 'Z') return mz_image_end(stream, head);
  return -1;
}

}  // namespace ixtrove
