// The reader of what the installer finds in a game folder's IXTROVE: the
// first input byte says which file the rest is (a journal, a restore point,
// an undo list, a restore point's name: the byte modulo 4) and, with bit 7
// set, that every record's CRC-32 (a name's closing one) is made right before
// it is read (so that crafted paths and sizes get past the check, as a
// forger's would); the rest is the file.
//   parse_state_records refuses the file whole (and returns no record), or
//   returns records that the installer could have written: each passes
//   record_refusal and a model of the names the installer writes, none holds
//   more than its cap, and written out again they are the file's bytes (a
//   journal's up to its first broken record, the others' whole). It never
//   holds more bytes than the file has.
//   parse_install_name gives no name, or one whose fields are within their
//   caps and shown plainly, and written out again it is the file's bytes.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_order.h"
#include "base/crc32.h"
#include "base/dos_name.h"
#include "fuzz_support.h"
#include "journal/journal.h"
#include "journal/write_path.h"

namespace ixtrove {
namespace {

using fuzz::Bytes;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return out;
}

// The names the installer gives the files it changes, by record kind.
bool model_allows(const JournalRecord& record, StateFileKind kind) {
  if (record.path.find('\0') != std::string::npos) return false;
  const std::string path = upper(record.path);
  const bool in_place = path == "GP2.EXE" || path == "F1GSTATE.SAV";
  bool placed = path == "BITMAPS\\CPITHI.PCX" || path == "BITMAPS\\CPITLOW.PCX" || path == "SOUND\\SAMPLE.CAT";
  if (path.rfind("GAMEJAMS\\", 0) == 0) placed = is_plain_file_name(record.path.substr(9));
  // Each temporary name, and a group's numbered ones ("GAMEJAMS\\J1 .$" to
  // "GAMEJAMS\\J63 .$").
  bool temporary = false;
  for (std::string_view name : {JAM_TEMPORARY, COCKPIT_TEMPORARY, CATALOGUE_TEMPORARY}) {
    for (std::size_t number = 0; number < ChangeGroup::TEMPORARY_SLOTS && !temporary; ++number) {
      std::string numbered = upper(name);
      if (number != 0) numbered.insert(numbered.find(' '), std::to_string(number));
      temporary = path == numbered;
    }
  }
  if (kind == StateFileKind::UNDO_LIST) return record.kind == RecordKind::TEMPORARY && (in_place || placed);
  switch (record.kind) {
    case RecordKind::TEMPORARY:
      return temporary;
    case RecordKind::RANGE:
      return in_place && !record.old_bytes.empty() && record.old_bytes.size() <= MAX_RANGE_BYTES &&
             record.new_bytes.size() == record.old_bytes.size() &&
             record.offset + std::uint64_t{record.old_bytes.size()} <= UINT32_MAX;
    case RecordKind::ASIDE:
      if (record.aside.size() != 12 || record.aside.substr(8) != ".OLD" ||
          !std::all_of(record.aside.begin(), record.aside.begin() + 8, [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
      }
      return placed;
    case RecordKind::CREATED:
      return placed;
  }
  return false;
}

// A restore point's name (NAME.DAT): every byte but the last four, then
// their CRC-32.
void make_name_check_right(Bytes& file) {
  if (file.size() < 4) return;
  store_le32(file.data() + file.size() - 4, crc32(file.data(), file.size() - 4));
}

bool check_install_name(const Bytes& file) {
  const std::optional<InstallName> name = parse_install_name(file);
  if (!name) return true;
  const auto plain = [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; };
  FUZZ_EXPECT(!name->installer.empty() && name->installer.size() <= INSTALL_NAME_MAX);
  FUZZ_EXPECT(std::all_of(name->installer.begin(), name->installer.end(), [](char c) { return c > ' ' && c < 0x7F; }));
  FUZZ_EXPECT(name->first_line.size() <= INSTALL_LINE_MAX);
  FUZZ_EXPECT(std::all_of(name->first_line.begin(), name->first_line.end(), plain));
  FUZZ_EXPECT(name->when.size() == 16 && name->files <= MAX_STATE_RECORDS);
  const std::vector<std::uint8_t> again = install_name_bytes(*name);
  FUZZ_EXPECT(std::equal(again.begin(), again.end(), file.begin(), file.end()));
  return true;
}

// Gives each whole record frame (kind, length, body) the CRC-32 it needs.
void make_checks_right(Bytes& file) {
  for (std::size_t at = 8; at + 9 <= file.size();) {
    const std::uint32_t length = load_le32(file.data() + at + 1);
    if (length > file.size() - at - 9) break;
    store_le32(file.data() + at + 5 + length, crc32(file.data() + at, 5 + length));
    at += 9 + std::size_t{length};
  }
}

}  // namespace
}  // namespace ixtrove

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ixtrove;
  if (size == 0) return 0;
  Bytes file(data + 1, data + size);
  if ((data[0] & 0x7F) % 4 == 3) {
    if ((data[0] & 0x80) != 0) make_name_check_right(file);
    check_install_name(file);
    return 0;
  }
  const auto kind = static_cast<StateFileKind>((data[0] & 0x7F) % 4);
  if ((data[0] & 0x80) != 0) make_checks_right(file);
  const StateRecords read = parse_state_records(file, kind);
  if (!read.refusal.empty()) {
    FUZZ_EXPECT(read.records.empty());
    return 0;
  }
  FUZZ_EXPECT(read.records.size() <= MAX_STATE_RECORDS);
  std::size_t ranges = 0;
  std::size_t range_bytes = 0;
  std::size_t held = 0;
  for (const JournalRecord& record : read.records) {
    FUZZ_EXPECT(record_refusal(record, kind).empty());
    FUZZ_EXPECT(model_allows(record, kind));
    FUZZ_EXPECT(record.path.size() <= MAX_RECORD_PATH);
    if (record.kind == RecordKind::RANGE) {
      ++ranges;
      range_bytes += record.old_bytes.size();
    }
    held += record.path.size() + record.aside.size() + record.old_bytes.size() + record.new_bytes.size();
  }
  FUZZ_EXPECT(ranges <= MAX_RANGE_RECORDS && range_bytes <= MAX_RANGE_BYTES_TOTAL);
  FUZZ_EXPECT(held <= file.size());
  const std::vector<std::uint8_t> again = state_file_bytes(read.records);
  if (kind == StateFileKind::JOURNAL) {
    // A journal cut inside its first bytes holds nothing yet.
    FUZZ_EXPECT(file.size() < again.size() ? read.records.empty()
                                           : std::equal(again.begin(), again.end(), file.begin()));
  } else {
    FUZZ_EXPECT(std::equal(again.begin(), again.end(), file.begin(), file.end()));
  }
  return 0;
}
