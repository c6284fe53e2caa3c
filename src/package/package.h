// The package: the add-on's data appended behind the installer's executable
// image, found through the 5-byte trailer at the end of the file.
//
//   from package_offset       section table: 8 rows of count (1 byte) + offset (4)
//   package_offset + 40       message block: 2-byte length, then the text
//   at the rows' offsets      the section bodies, in any order
//   last 5 bytes              trailer: package_offset (4), end byte (1, written 0)
//
// Every number is little-endian and every position absolute in the file.
#ifndef IXTROVE_PACKAGE_PACKAGE_H_
#define IXTROVE_PACKAGE_PACKAGE_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ixtrove {

class File;

enum SectionKind : int {
  SECTION_CAR_DRIVER_DATA = 0,
  SECTION_GAME_SETTINGS,
  SECTION_CAR_JAMS,
  SECTION_HELMET_JAM,
  SECTION_WHEEL_JAMS,
  SECTION_OTHER_JAMS,
  SECTION_COCKPITS,
  SECTION_SOUND_EFFECTS,
};
constexpr int SECTION_KIND_COUNT = 8;

// Fixed sizes of the single-body sections and of a cockpit's table block.
constexpr std::uint32_t CAR_DRIVER_SECTION_SIZE = 2483;
constexpr std::uint32_t GAME_SETTINGS_SECTION_SIZE = 104;
constexpr std::uint32_t COCKPIT_TABLES_SIZE = 1580;

constexpr std::uint32_t TRAILER_SIZE = 5;
constexpr std::uint32_t SECTION_TABLE_SIZE = 40;
constexpr std::uint8_t SAMPLE_NUMBER_MAX = 99;

struct PackageTrailer {
  std::int32_t package_offset = 0;
  std::uint8_t end_byte = 0;
};

struct SectionEntry {
  std::uint8_t count = 0;  // 0: absent; entries, or a presence mark
  std::int32_t offset = 0;
};

using SectionTable = std::array<SectionEntry, SECTION_KIND_COUNT>;

struct JamEntryHeader {
  std::uint8_t tag = 0;
  std::uint8_t name_length = 0;
  std::array<char, 256> name{};  // zero-terminated at name_length
  std::uint8_t packed = 0;
  std::uint32_t body_size = 0;
};

struct CockpitEntryHeader {
  std::uint8_t detail = 0;
  std::uint32_t bitmap_size = 0;
};

struct SoundEntryHeader {
  std::uint8_t sample_number = 0;
  std::uint32_t body_size = 0;
};

// Whether the kind's row holds entries with headers (the single-body kinds,
// car/driver data and game settings, hold one bare body).
bool section_has_entries(SectionKind kind);
// How many entries are read for a row: the count, except that the helmet jam
// row always holds exactly one.
int section_entry_count(SectionKind kind, const SectionEntry& row);

// Seeks 5 bytes before the end, reads package_offset and seeks there.
bool locate_package(File& stream, std::int32_t& package_offset);
// Reads the eight rows from the current position; the stream then stands at
// the message block.
bool read_section_table(File& stream, SectionTable& table);
// Reads the message block from the current position and prints its text,
// then two line ends. A length of 0 prints nothing; a short read prints
// nothing; the text stops at its first zero byte.
void show_message(File& stream);

// The jam entry header at the start of `bytes`: its size (7 bytes and the
// name), or 0 when `bytes` do not hold it whole.
std::size_t decode_jam_entry_header(std::span<const std::uint8_t> bytes, JamEntryHeader& header);

// Read one entry header at an absolute position. On success the stream stands
// at the entry's body and `next_entry` holds where the section's next entry
// begins.
bool read_jam_entry_header(File& stream, std::int64_t entry_start, JamEntryHeader& header, std::int64_t& next_entry);
bool read_cockpit_entry_header(File& stream, std::int64_t entry_start, CockpitEntryHeader& header,
                               std::int64_t& next_entry);
bool read_sound_entry_header(File& stream, std::int64_t entry_start, SoundEntryHeader& header,
                             std::int64_t& next_entry);

// One item of the package, as the installer will reach it.
struct PackageItem {
  SectionKind kind = SECTION_CAR_DRIVER_DATA;
  int index = 0;                   // within its section
  std::int64_t start = 0;          // first byte of the header (of the body for single-body kinds)
  std::int64_t body_start = 0;     // first byte of the body (the bitmap for cockpits)
  std::uint32_t body_size = 0;     // stored size (bitmap size for cockpits)
  std::int64_t end = 0;            // first byte behind the item (behind the table block for cockpits)
  std::uint8_t tag = 0;            // jams
  std::string name;                // jams
  std::uint8_t packed = 0;         // jams
  std::uint8_t detail = 0;         // cockpits
  std::uint8_t sample_number = 0;  // sound effects
};

// The whole container, read and checked against the file's size.
struct PackageIndex {
  std::int64_t file_size = 0;
  std::int32_t package_offset = 0;
  SectionTable table{};
  std::uint16_t message_length = 0;
  std::vector<std::uint8_t> message;  // message_length bytes
  std::vector<PackageItem> items;     // in table order, then entry order
  bool has_digest = false;            // a digest block in front of the trailer, every digest matching
};

// What is wrong with a damaged package, and where.
struct PackageDamage {
  std::string where;  // "trailer", "section table", "message", "car jams, entry 2", ...
  std::int64_t offset = 0;
  std::string what;
  std::string name;  // the jam's name when the damage lies in a jam entry whose header reads
};

// `name` (a jam's, from a package) when it is plain printable ASCII, so
// that it may be shown anywhere; "" otherwise.
std::string shown_name(std::string_view name);

// The display name of a section kind ("car jams", "helmet jam", ...).
std::string_view section_name(SectionKind kind);
// Where an item stands, as damage reports name it: "car jams, entry 2"; the
// single-body kinds and the helmet jam by their section's name alone.
std::string entry_place(SectionKind kind, int index);

// Reads the trailer, the table, the message block and every present section,
// enabled or not, walking the entries as the installer will, and checks that
// all of it lies within the file in front of the trailer. A cockpit detail
// other than 0 and 1 and a sample number above 99 are damage too, and so is
// any digest of a digest block that does not match (check_package_digest),
// worked out on several threads for a large package while the walk goes on.
// Everything is read at its offset; on success the stream is left at the
// message block. Returns false, with `damage` filled in, for a file that
// carries no package or a damaged one.
bool index_package(File& stream, PackageIndex& index, PackageDamage& damage);

// Where the executable image at the start of `stream` ends, as its own
// headers tell (an ELF file's segments and tables, a PE file's sections,
// symbols and signature), or -1 when it is neither or its headers do not
// read. A file that ends there carries nothing behind its image.
std::int64_t executable_image_end(File& stream);

}  // namespace ixtrove

#endif  // IXTROVE_PACKAGE_PACKAGE_H_
