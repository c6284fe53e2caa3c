#include "journal/journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "base/byte_order.h"
#include "base/crc32.h"
#include "base/dos_name.h"
#include "base/xxh3.h"
#include "console/console.h"
#include "journal/write_path.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

constexpr std::string_view JOURNAL_NAME = "JOURNAL.$";
constexpr std::string_view POINT_NAME = "POINT.DAT";
constexpr std::string_view POINT_TEMPORARY_NAME = "POINT.$";
constexpr std::string_view UNDO_NAME = "UNDO.$";
constexpr std::string_view UNDO_TEMPORARY_NAME = "UNDO.NEW";
constexpr std::string_view NAME_FILE = "NAME.DAT";
// "IXTNAME" and a format number, at the start of NAME.DAT.
constexpr std::array<std::uint8_t, 8> NAME_MAGIC = {'I', 'X', 'T', 'N', 'A', 'M', 'E', 1};
// Magic, two lengths, the date and time, the file count and a CRC-32.
constexpr std::size_t NAME_FILE_MAX = 8 + 1 + INSTALL_NAME_MAX + 1 + INSTALL_LINE_MAX + 16 + 4 + 4;
constexpr std::size_t RESTORE_POINTS_KEPT = 16;
constexpr std::string_view ASIDE_SUFFIX = ".OLD";
// "IXTROVE" and a format number, at the start of every journal file.
constexpr std::array<std::uint8_t, 8> JOURNAL_MAGIC = {'I', 'X', 'T', 'R', 'O', 'V', 'E', 2};
// Kind, body length, body, then a CRC-32 of all three.
constexpr std::size_t RECORD_FRAME = 1 + 4 + 4;

std::optional<InstallName> read_install_name(const Directory& point);
std::string install_said(const InstallName& name);

// Puts little-endian fields down at `at`, which the caller has made room for.
std::uint8_t* put_le16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  return at + 2;
}

std::uint8_t* put_le32(std::uint8_t* at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(value >> (8 * k));
  return at + 4;
}

std::uint8_t* put_text(std::uint8_t* at, std::string_view text) {
  at = put_le16(at, static_cast<std::uint16_t>(text.size()));
  std::copy(text.begin(), text.end(), at);
  return at + text.size();
}

std::uint8_t* put_bytes(std::uint8_t* at, const std::vector<std::uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), at);
  return at + bytes.size();
}

std::size_t body_size(const JournalRecord& record) {
  std::size_t size = 2 + record.path.size();
  if (record.kind == RecordKind::ASIDE) size += 2 + record.aside.size();
  if (record.kind == RecordKind::ASIDE || record.kind == RecordKind::CREATED) size += 16;
  if (record.kind == RecordKind::RANGE) size += 8 + record.old_bytes.size() + record.new_bytes.size();
  return size;
}

// Appends one record to `out`, laid down in one pass.
void encode(const JournalRecord& record, std::vector<std::uint8_t>& out) {
  const std::size_t body = body_size(record);
  const std::size_t start = out.size();
  out.resize(start + RECORD_FRAME + body);
  std::uint8_t* at = out.data() + start;
  *at++ = static_cast<std::uint8_t>(record.kind);
  at = put_le32(at, static_cast<std::uint32_t>(body));
  at = put_text(at, record.path);
  if (record.kind == RecordKind::ASIDE) at = put_text(at, record.aside);
  if (record.kind == RecordKind::ASIDE || record.kind == RecordKind::CREATED) {
    for (std::uint64_t value : {record.new_size, record.new_digest}) {
      at = put_le32(at, static_cast<std::uint32_t>(value));
      at = put_le32(at, static_cast<std::uint32_t>(value >> 32));
    }
  }
  if (record.kind == RecordKind::RANGE) {
    at = put_le32(at, record.offset);
    at = put_le32(at, static_cast<std::uint32_t>(record.old_bytes.size()));
    at = put_bytes(at, record.old_bytes);
    at = put_bytes(at, record.new_bytes);
  }
  put_le32(at, crc32(out.data() + start, 5 + body));
}

// Takes records back in the game directory that `tree` holds; `folder` is
// the run's folder. Each taken-back record leaves its file as it was before
// the record's change (also when that change never happened). Every file is
// reached through the tree's folders, never through a link. Old bytes of one
// file in a row go through one open file (during a run the one the tree
// holds), synced once.
class TakeBack {
 public:
  TakeBack(PinnedTree& tree, const Directory& folder) : tree_(tree), folder_(folder) {}
  ~TakeBack() { finish(); }

  bool record(const JournalRecord& record) {
    if (record.kind == RecordKind::RANGE) {
      if (file_ == nullptr || record.path != open_path_) {
        if (!finish()) ok_ = false;
        const PinnedTree::Place place = tree_.place(record.path);
        if (!place) return fail();
        place.folder->make_writable(place.name);
        file_ = tree_.file_held_already(place);
        if (file_ == nullptr) {
          own_ = place.folder->open_file(place.name, "rb+", /*buffered=*/false);
          file_ = own_ ? &own_ : nullptr;
        }
        open_path_ = record.path;
        if (file_ == nullptr) return fail();
      }
      return file_->write_at(record.offset, record.old_bytes.data(), record.old_bytes.size()) || fail();
    }
    if (!finish()) ok_ = false;
    const PinnedTree::Place place = tree_.place(record.path);
    if (!place) return fail();
    const Directory& in = *place.folder;
    switch (record.kind) {
      case RecordKind::TEMPORARY:
      case RecordKind::CREATED: {
        const EntryKind kind = in.kind(place.name);
        if (kind == EntryKind::NONE) return true;
        return (kind != EntryKind::DIRECTORY && in.remove_file(place.name) && in.sync()) || fail();
      }
      case RecordKind::ASIDE: {
        if (folder_.kind(record.aside) == EntryKind::NONE) return true;
        return move_back(record.aside, in, place.name) || fail();
      }
      case RecordKind::RANGE:
        break;
    }
    return fail();
  }

  // Syncs the file written last (and closes it when it is no held one);
  // true when every record so far was taken back.
  bool finish() {
    if (file_ != nullptr) {
      if (!file_->sync()) ok_ = false;
      if (own_ && !own_.close()) ok_ = false;
    }
    file_ = nullptr;
    open_path_.clear();
    return ok_;
  }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }

  // Moves the run folder's file `aside` back to `name` of `in` so that no
  // order the disk keeps the two folders' changes in loses it: the file
  // gets its old name as a second name (a hard link; whatever has the name
  // goes first), and its name in the run folder goes only once that is
  // durable. Each change is synced before the next, and every state in
  // between (the name gone, or the file under both names) is one a
  // take-back puts right. Where there are no hard links it is moved.
  bool move_back(const std::string& aside, const Directory& in, const std::string& name) {
    Status linked = link_entry(folder_, aside, in, name);
    if (!linked && linked.error == EEXIST && in.kind(name) != EntryKind::DIRECTORY) {
      if (!in.remove_file(name) || !in.sync()) return false;
      linked = link_entry(folder_, aside, in, name);
    }
    if (!linked) return rename_entry(folder_, aside, in, name) && in.sync() && folder_.sync();
    return in.sync() && folder_.remove_file(aside) && folder_.sync();
  }

  PinnedTree& tree_;
  const Directory& folder_;
  File* file_ = nullptr;
  File own_;
  std::string open_path_;
  bool ok_ = true;
};

// Takes records [begin, end) back, newest first, then removes the temporary
// files named in `temporaries` (harmless when absent); every one is tried.
bool take_back_all(const std::vector<JournalRecord>& records, std::size_t begin, PinnedTree& tree,
                   const Directory& folder, const std::vector<std::string>& temporaries = {}) {
  TakeBack take_back(tree, folder);
  for (std::size_t i = records.size(); i > begin; --i) take_back.record(records[i - 1]);
  for (const std::string& path : temporaries) {
    JournalRecord temporary;
    temporary.kind = RecordKind::TEMPORARY;
    temporary.path = path;
    take_back.record(temporary);
  }
  return take_back.finish();
}

// Whether the installer makes files of this name in a run folder: the
// journal, the restore point, the undo list, their temporary names and the
// moved-aside files ("00000001.OLD").
bool made_in_run_folder(std::string_view name) {
  for (std::string_view own : {JOURNAL_NAME, POINT_NAME, POINT_TEMPORARY_NAME, UNDO_NAME, UNDO_TEMPORARY_NAME, NAME_FILE}) {
    if (name == own) return true;
  }
  return name.size() == 8 + ASIDE_SUFFIX.size() && name.ends_with(ASIDE_SUFFIX) &&
         std::all_of(name.begin(), name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}

// Removes a run's folder `name` of the journal folder: only the files the
// installer makes there, never what a link points at, never a folder. The
// files that make it what it is (journal, restore point, undo list) go
// last, the undo list last of all, each synced away, so that a removal cut
// short (or lost to a power cut) leaves a folder the next start removes. A folder that holds anything else stays.
void remove_folder(PinnedTree& tree, const Directory& journal_folder, std::string_view name) {
  Directory folder = Directory::open_at(journal_folder, name);
  if (!folder.is_open()) return;
  const std::string_view last[] = {JOURNAL_NAME, POINT_NAME, UNDO_NAME};
  for (const std::string& entry : folder.names()) {
    if (!made_in_run_folder(entry) || std::find(std::begin(last), std::end(last), entry) != std::end(last)) continue;
    if (folder.kind(entry) != EntryKind::DIRECTORY) folder.remove_file(entry);
  }
  // Each removal is durable before the next: a power cut never brings a
  // restore point back without its undo list.
  for (std::string_view entry : last) {
    const EntryKind kind = folder.kind(entry);
    if (kind != EntryKind::NONE && kind != EntryKind::DIRECTORY && folder.remove_file(entry)) folder.sync();
  }
  // Windows removes no directory that is held open.
  folder.close();
  if (journal_folder.remove_directory(name)) tree.remove_journal_folder_if_empty();
}

// Drops an interrupted run's folder: the journal first (the run counts as
// taken back from then on), then the rest. False when the journal stays.
bool drop_folder(PinnedTree& tree, const Directory& journal_folder, std::string_view name) {
  {
    const Directory folder = Directory::open_at(journal_folder, name);
    if (folder.kind(JOURNAL_NAME) != EntryKind::NONE) {
      if (!folder.remove_file(JOURNAL_NAME) || !folder.sync()) return false;
    }
  }
  remove_folder(tree, journal_folder, name);
  return true;
}

// The run folders in the journal folder, by name ("P0000001"), oldest
// first: folders, not links.
std::vector<std::string> run_folders(const Directory& journal_folder) {
  std::vector<std::string> names;
  for (const std::string& name : journal_folder.names()) {
    if (name.size() == 8 && (name[0] == 'P' || name[0] == 'p') &&
        journal_folder.kind(name) == EntryKind::DIRECTORY) {
      names.push_back(name);
    }
  }
  return names;
}

// The restore points by the names of their folders, oldest first: run
// folders with a restore point and neither a journal nor an undo list.
std::vector<std::string> restore_points(const Directory& journal_folder) {
  std::vector<std::string> points;
  for (const std::string& name : run_folders(journal_folder)) {
    const Directory folder = Directory::open_at(journal_folder, name);
    if (folder.kind(POINT_NAME) == EntryKind::FILE && folder.kind(JOURNAL_NAME) == EntryKind::NONE &&
        folder.kind(UNDO_NAME) == EntryKind::NONE) {
      points.push_back(name);
    }
  }
  return points;
}

// Writes `data` as the file `name` of `folder`, whole or not at all: through
// a temporary name, synced, then renamed.
bool write_whole(const Directory& folder, std::string_view temporary_name, std::string_view name,
                 const std::vector<std::uint8_t>& data) {
  if (folder.kind(temporary_name) != EntryKind::NONE) folder.remove_file(temporary_name);
  File file = folder.create_file(temporary_name, /*buffered=*/false);
  if (!file) return false;
  const bool written = file.write_at(0, data.data(), data.size()) && file.sync();
  if (!file.close() || !written) return false;
  return rename_entry(folder, temporary_name, folder, name) && folder.sync();
}

std::vector<std::uint8_t> journal_bytes(const std::vector<JournalRecord>& records) {
  std::vector<std::uint8_t> bytes(JOURNAL_MAGIC.begin(), JOURNAL_MAGIC.end());
  for (const JournalRecord& record : records) encode(record, bytes);
  return bytes;
}

// ---- Taking a restore point back ----

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x == '/') x = '\\';
    if (y == '/') y = '\\';
    if (x != y) return false;
  }
  return true;
}

// ---- Reading state back: every record checked before it is used ----

// A record path's folder and name ("GAMEJAMS", "CAR1.JAM"; "" and
// "GP2.EXE"); false for more than one separator or an empty part.
bool split_record_path(std::string_view path, std::string_view& folder, std::string_view& name) {
  const std::size_t separator = path.find_first_of("/\\");
  if (separator == std::string_view::npos) {
    folder = {};
    name = path;
  } else {
    folder = path.substr(0, separator);
    name = path.substr(separator + 1);
    if (folder.empty() || name.find_first_of("/\\") != std::string_view::npos) return false;
  }
  return !name.empty();
}

// GP2.EXE and F1GSTATE.SAV: the files written in place.
bool is_in_place_path(std::string_view path) {
  return same_ignoring_case(path, "GP2.EXE") || same_ignoring_case(path, "F1GSTATE.SAV");
}

// A temporary name of the write path, or one of a group's: "J .$", or the
// same with a number of 1 to ChangeGroup::TEMPORARY_SLOTS - 1 before its
// blank ("J12 .$"), without leading zeros.
bool is_temporary_name(std::string_view name, std::string_view temporary) {
  const std::size_t blank = temporary.find(' ');
  const std::string_view stem = temporary.substr(0, blank);
  const std::string_view tail = temporary.substr(blank);
  if (name.size() < stem.size() + tail.size() || !same_ignoring_case(name.substr(0, stem.size()), stem) ||
      !same_ignoring_case(name.substr(name.size() - tail.size()), tail)) {
    return false;
  }
  const std::string_view digits = name.substr(stem.size(), name.size() - stem.size() - tail.size());
  if (digits.empty()) return true;
  if (digits.size() > 2 || digits[0] == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return static_cast<std::size_t>(std::stoi(std::string(digits))) < ChangeGroup::TEMPORARY_SLOTS;
}

bool is_temporary_path(std::string_view path) {
  std::string_view folder;
  std::string_view name;
  if (path.find('\0') != std::string_view::npos || !split_record_path(path, folder, name)) return false;
  for (std::string_view temporary : {JAM_TEMPORARY, COCKPIT_TEMPORARY, CATALOGUE_TEMPORARY}) {
    const std::size_t separator = temporary.find('\\');
    if (same_ignoring_case(folder, temporary.substr(0, separator)) &&
        is_temporary_name(name, temporary.substr(separator + 1))) {
      return true;
    }
  }
  return false;
}

// A whole file the workers put in place: a jam, a cockpit picture, the
// sound catalogue.
bool is_placed_path(std::string_view path) {
  std::string_view folder;
  std::string_view name;
  if (path.find('\0') != std::string_view::npos || !split_record_path(path, folder, name)) return false;
  if (same_ignoring_case(folder, "GAMEJAMS")) return name.size() <= 255 && is_plain_file_name(name);
  if (same_ignoring_case(folder, "BITMAPS")) {
    return same_ignoring_case(name, "CPITHI.PCX") || same_ignoring_case(name, "CPITLOW.PCX");
  }
  return same_ignoring_case(folder, "SOUND") && same_ignoring_case(name, "SAMPLE.CAT");
}

// "00000001.OLD": the names Journal::next_aside_name gives.
bool is_aside_name(std::string_view name) {
  if (name.size() != 8 + ASIDE_SUFFIX.size() || name.substr(8) != ASIDE_SUFFIX) return false;
  return std::all_of(name.begin(), name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}

// A record's text as a line may show it: printable ASCII as it stands,
// every other byte as \xNN, and no more than 80 bytes of it.
std::string shown(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < 80; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += c == '/' ? '\\' : static_cast<char>(c);
    } else {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  if (text.size() > 80) out += "...";
  return out;
}

// Decodes the bodies of state records; every field must lie inside the body
// and the body must end where its last field does.
class BodyReader {
 public:
  BodyReader(const std::uint8_t* at, std::size_t size) : at_(at), end_(at + size) {}
  bool word(std::uint32_t& value) {
    if (left() < 4) return false;
    value = load_le32(at_);
    at_ += 4;
    return true;
  }
  bool wide(std::uint64_t& value) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (!word(low) || !word(high)) return false;
    value = low | (std::uint64_t{high} << 32);
    return true;
  }
  bool bytes(std::vector<std::uint8_t>& out, std::size_t size) {
    if (left() < size) return false;
    out.assign(at_, at_ + size);
    at_ += size;
    return true;
  }
  bool text(std::string& out) {
    if (left() < 2) return false;
    const std::size_t size = load_le16(at_);
    at_ += 2;
    if (left() < size || size > MAX_RECORD_PATH) return false;
    out.assign(reinterpret_cast<const char*>(at_), size);
    at_ += size;
    return true;
  }
  bool ended() const { return at_ == end_; }

 private:
  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

bool decode_body(RecordKind kind, const std::uint8_t* body, std::size_t size, JournalRecord& record) {
  BodyReader reader(body, size);
  record = JournalRecord{};
  record.kind = kind;
  bool ok = reader.text(record.path);
  switch (kind) {
    case RecordKind::TEMPORARY:
      break;
    case RecordKind::CREATED:
      ok = ok && reader.wide(record.new_size) && reader.wide(record.new_digest);
      break;
    case RecordKind::ASIDE:
      ok = ok && reader.text(record.aside) && reader.wide(record.new_size) && reader.wide(record.new_digest);
      break;
    case RecordKind::RANGE: {
      std::uint32_t count = 0;
      ok = ok && reader.word(record.offset) && reader.word(count) && count <= MAX_RANGE_BYTES &&
           reader.bytes(record.old_bytes, count) && reader.bytes(record.new_bytes, count);
      break;
    }
    default:
      return false;
  }
  return ok && reader.ended();
}

std::string record_number(std::size_t index) { return "record " + std::to_string(index + 1); }

// The bytes of a state file, read in pieces up to one past the cap: a size
// found on disk is never what is allocated. False when it cannot be read.
bool read_capped(File file, std::vector<std::uint8_t>& data) {
  data.clear();
  if (!file) return false;
  constexpr std::size_t PIECE = 1 << 16;
  while (data.size() <= MAX_STATE_FILE_BYTES) {
    const std::size_t at = data.size();
    data.resize(at + PIECE);
    const std::size_t got = file.read(data.data() + at, PIECE);
    data.resize(at + got);
    if (got == 0) break;
  }
  return true;
}

// ---- Taking records back ----

// One file of a restore point and its records, in the order they were made.
struct PointFile {
  std::string path;
  std::vector<const JournalRecord*> records;
};

// A file's records under one key whatever the case or separator of its path.
std::string file_key(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return key;
}

std::vector<PointFile> files_of(const std::vector<JournalRecord>& records) {
  std::vector<PointFile> files;
  std::map<std::string, std::size_t> index;
  for (const JournalRecord& record : records) {
    if (record.kind == RecordKind::TEMPORARY) continue;
    auto [it, added] = index.try_emplace(file_key(record.path), files.size());
    if (added) files.push_back(PointFile{record.path, {}});
    files[it->second].records.push_back(&record);
  }
  return files;
}

std::string file_name_of(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  return std::string(separator == std::string::npos ? path : path.substr(separator + 1));
}

// Why the ranges of `records` do not fit the files they name as those stand
// now (a take-back never lengthens a file), or empty. Each file is asked
// for its length once; one that is missing is judged when it is put back.
std::string ranges_misfit(const std::vector<JournalRecord>& records, PinnedTree& tree) {
  std::map<std::string, std::int64_t> lengths;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const JournalRecord& record = records[i];
    if (record.kind != RecordKind::RANGE) continue;
    auto [it, added] = lengths.try_emplace(file_key(record.path), -1);
    if (added) {
      const PinnedTree::Place place = tree.place(record.path);
      File file = place ? place.folder->open_file(place.name, "rb", /*buffered=*/false) : File();
      if (file) it->second = file.size();
    }
    const std::uint64_t end = std::uint64_t{record.offset} + record.old_bytes.size();
    if (it->second >= 0 && end > static_cast<std::uint64_t>(it->second)) {
      return record_number(i) + " puts back bytes " + std::to_string(record.offset) + " to " + std::to_string(end) +
             " of " + shown(record.path) + ", which is " + std::to_string(it->second) + " bytes long";
    }
  }
  return {};
}

// Whether a range record lies in the save file's checksum tail.
bool in_tail(const JournalRecord& record, std::int64_t length, const SaveFileRule& rule) {
  return rule.tail_size != 0 && length >= 0 && record.offset + std::int64_t{rule.tail_size} >= length;
}

bool is_save_file(std::string_view path, const SaveFileRule& rule) {
  return !rule.path.empty() && same_ignoring_case(path, rule.path);
}

enum class FileState { AS_LEFT, CHANGED, MISSING, NOT_A_FILE, ORIGINAL_MISSING };

// How a file is compared with what a run left: a restore point's files must
// be just as the install left them (-U); an interrupted run, or an undo cut
// short, may have left each place at any of the values the run gave it.
enum class Compare { EXACT, ANY_OF_RUN };

// One byte a range record wrote: where, in which record, before and after.
struct Touch {
  std::uint32_t position;
  std::uint8_t old_byte;
  std::uint8_t new_byte;
};

FileState ranges_state(const PointFile& file, const PinnedTree::Place& place, const SaveFileRule& rule,
                       Compare compare) {
  const EntryKind kind = place ? place.folder->kind(place.name) : EntryKind::NONE;
  if (kind == EntryKind::NONE) return FileState::MISSING;
  if (kind == EntryKind::DIRECTORY) return FileState::NOT_A_FILE;
  File in = place.folder->open_file(place.name, "rb", /*buffered=*/false);
  if (!in) return FileState::MISSING;
  const std::int64_t length = in.size();
  const bool is_save = is_save_file(file.path, rule);
  std::vector<Touch> touches;
  for (const JournalRecord* record : file.records) {
    if (is_save && in_tail(*record, length, rule)) continue;
    for (std::size_t k = 0; k < record->old_bytes.size(); ++k) {
      touches.push_back({static_cast<std::uint32_t>(record->offset + k), record->old_bytes[k], record->new_bytes[k]});
    }
  }
  // By place, each place's bytes in the order the run wrote them.
  std::stable_sort(touches.begin(), touches.end(),
                   [](const Touch& a, const Touch& b) { return a.position < b.position; });
  std::vector<std::uint8_t> window;
  std::uint64_t window_at = 0;
  for (std::size_t first = 0; first < touches.size();) {
    std::size_t end = first;
    while (end < touches.size() && touches[end].position == touches[first].position) ++end;
    const std::uint64_t position = touches[first].position;
    if (position < window_at || position >= window_at + window.size()) {
      if (length < 0 || position >= static_cast<std::uint64_t>(length)) return FileState::CHANGED;
      window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(1 << 16, length - position)));
      if (!in.read_at(position, window.data(), window.size())) return FileState::CHANGED;
      window_at = position;
    }
    const std::uint8_t now = window[position - window_at];
    bool left = now == touches[end - 1].new_byte;
    if (!left && compare == Compare::ANY_OF_RUN) {
      left = now == touches[first].old_byte ||
             std::any_of(touches.begin() + static_cast<std::ptrdiff_t>(first),
                         touches.begin() + static_cast<std::ptrdiff_t>(end),
                         [now](const Touch& touch) { return touch.new_byte == now; });
    }
    if (!left) return FileState::CHANGED;
    first = end;
  }
  return FileState::AS_LEFT;
}

bool has_fingerprint(const PinnedTree::Place& place, const JournalRecord& record) {
  std::uint64_t size = 0;
  std::uint64_t digest = 0;
  return fingerprint_file(place.folder->open_file(place.name, "rb", /*buffered=*/false), size, digest) &&
         size == record.new_size && digest == record.new_digest;
}

// Whether the file at `place` holds just what `name` of `folder` holds.
bool same_bytes(const PinnedTree::Place& place, const Directory& folder, const std::string& name) {
  std::uint64_t size = 0;
  std::uint64_t digest = 0;
  std::uint64_t other_size = 0;
  std::uint64_t other_digest = 0;
  return fingerprint_file(place.folder->open_file(place.name, "rb", /*buffered=*/false), size, digest) &&
         fingerprint_file(folder.open_file(name, "rb", /*buffered=*/false), other_size, other_digest) &&
         size == other_size && digest == other_digest;
}

// Whether `file` is as the run left it. `folder` holds what the run moved
// aside.
FileState state_of(const PointFile& file, PinnedTree& tree, const Directory& folder, const SaveFileRule& rule,
                   Compare compare) {
  const PinnedTree::Place place = tree.place(file.path);
  if (file.records.front()->kind == RecordKind::RANGE) return ranges_state(file, place, rule, compare);
  const EntryKind kind = place ? place.folder->kind(place.name) : EntryKind::NONE;
  const bool exists = kind != EntryKind::NONE;
  if (kind == EntryKind::DIRECTORY) return FileState::NOT_A_FILE;
  // Whole files: the newest record that took effect says what the run left.
  for (auto it = file.records.rbegin(); it != file.records.rend(); ++it) {
    const JournalRecord& record = **it;
    if (record.kind == RecordKind::ASIDE && folder.kind(record.aside) == EntryKind::NONE) {
      // Never moved aside, or already moved back.
      if (compare == Compare::EXACT) return FileState::ORIGINAL_MISSING;
      continue;
    }
    // Killed between its two renames, a run leaves no file under the name.
    if (!exists) return compare == Compare::EXACT ? FileState::CHANGED : FileState::AS_LEFT;
    if (has_fingerprint(place, record)) return FileState::AS_LEFT;
    // Cut off by a power loss after the move aside, the old name may have
    // come back with the original (its folder was not synced since): then
    // it holds what the moved-aside file holds.
    if (compare == Compare::ANY_OF_RUN && record.kind == RecordKind::ASIDE && same_bytes(place, folder, record.aside)) {
      return FileState::AS_LEFT;
    }
    return FileState::CHANGED;
  }
  return FileState::AS_LEFT;
}

// What a line says of a file left alone.
std::string_view state_reason(FileState state) {
  switch (state) {
    case FileState::CHANGED:
      return "has changed since";
    case FileState::MISSING:
      return "is missing";
    case FileState::NOT_A_FILE:
      return "is a directory";
    case FileState::ORIGINAL_MISSING:
      return "has lost its original from the restore point";
    case FileState::AS_LEFT:
      break;
  }
  return "could not be written";
}

// Whether what `file` replaced is still in `folder`: a moved-aside original
// or old bytes, which must not go with the folder.
bool holds_original(const PointFile& file, const Directory& folder) {
  return std::any_of(file.records.begin(), file.records.end(), [&folder](const JournalRecord* record) {
    return record->kind == RecordKind::RANGE ||
           (record->kind == RecordKind::ASIDE && folder.kind(record->aside) != EntryKind::NONE);
  });
}

// Puts `file` back as it was before the run: every record taken back,
// newest first (each step is harmless when it was done already), then the
// save file's tail written anew.
bool put_back(const PointFile& file, PinnedTree& tree, const Directory& folder, const SaveFileRule& rule) {
  const std::string dos = tree.game_dir() + '\\' + file.path;
  const bool is_save = is_save_file(file.path, rule);
  std::int64_t length = -1;
  if (is_save) {
    const PinnedTree::Place place = tree.place(file.path);
    File in = place ? place.folder->open_file(place.name, "rb") : File();
    length = in ? in.size() : -1;
  }
  TakeBack take_back(tree, folder);
  for (auto it = file.records.rbegin(); it != file.records.rend(); ++it) {
    const JournalRecord& record = **it;
    if (record.kind == RecordKind::RANGE && is_save && in_tail(record, length, rule)) continue;
    take_back.record(record);
  }
  bool ok = take_back.finish();
  if (ok && is_save && rule.rewrite_tail) ok = rule.rewrite_tail(dos);
  return ok;
}

// The undo list: the paths of the files an undo puts back, one per record.
std::vector<std::uint8_t> undo_list_bytes(const std::vector<std::string>& paths) {
  std::vector<JournalRecord> records;
  for (const std::string& path : paths) {
    JournalRecord record;
    record.kind = RecordKind::TEMPORARY;
    record.path = path;
    records.push_back(record);
  }
  return journal_bytes(records);
}

// ---- What the player is told ----

void explain(std::string_view line) {
  std::string text = "  ";
  text += line;
  text += '\n';
  console_explain(text);
}

// A file of a run's folder as the player finds it: "IXTROVE\P0000001\POINT.DAT".
std::string shown_in_game(std::string_view folder, std::string_view name = {}) {
  std::string text = std::string(JOURNAL_FOLDER) + '\\' + shown(file_name_of(folder));
  if (!name.empty()) text += '\\' + shown(name);
  return text;
}

// Moves a run's folder to IXTROVE\Knnnnnnn, a name no start reads and none
// removes, so that what it holds stays; the name as shown, or empty when
// the folder could not be moved.
std::string keep_folder_aside(std::string_view folder, const Directory& game_folder) {
  unsigned number = 0;
  for (const std::string& name : game_folder.names()) {
    if (name.size() == 8 && name[0] == 'K' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      number = std::max(number, static_cast<unsigned>(std::strtoul(name.c_str() + 1, nullptr, 10)));
    }
  }
  char name[16];
  std::snprintf(name, sizeof name, "K%07u", number + 1);
  if (!move_directory_entry(game_folder, folder, name) || !game_folder.sync()) {
    return {};
  }
  return shown_in_game(name);
}

// Says that a state file was refused and what to do about it.
void explain_refusal(std::string_view folder, std::string_view file, std::string_view refusal) {
  explain(shown_in_game(folder, file) + ": " + std::string(refusal) + ".");
  explain("Nothing was changed. The folder " + shown_in_game(folder) +
          " was not made by this installer (or is damaged): remove it, then start the installer again.");
}

// A file a take-back left alone: why, and whether what it replaced (a
// moved-aside original, old bytes) is still in the run's folder.
struct LeftAlone {
  const PointFile* file;
  FileState state;
  bool holds_original;
};

// Puts back the files that are still as the run left them (compared with
// `compare`); the others are left alone and listed in `left`. `written` is
// false when a file that was to go back could not be written.
struct PutBack {
  bool written = true;
  std::vector<LeftAlone> left;
  bool holds_originals() const {
    return std::any_of(left.begin(), left.end(), [](const LeftAlone& file) { return file.holds_original; });
  }
};

PutBack put_back_files(const std::vector<const PointFile*>& files, PinnedTree& tree, const Directory& folder,
                       const SaveFileRule& rule, Compare compare) {
  PutBack result;
  for (const PointFile* file : files) {
    const FileState state = state_of(*file, tree, folder, rule, compare);
    if (state != FileState::AS_LEFT) {
      result.left.push_back({file, state, holds_original(*file, folder)});
    } else if (!put_back(*file, tree, folder, rule)) {
      result.written = false;
    }
  }
  return result;
}

// Names the files a take-back left alone, and where what they replaced is
// kept (`kept`: the folder's new name, or empty).
void explain_left_alone(const std::vector<LeftAlone>& left, const std::string& kept) {
  for (const LeftAlone& file : left) {
    std::string line = shown(file.file->path) + " " + std::string(state_reason(file.state)) + " and was not put back";
    if (file.holds_original && !kept.empty()) line += "; what it replaced is kept in " + kept;
    explain(line + ".");
  }
}

}  // namespace

bool fingerprint_file(std::string_view native, std::uint64_t& size, std::uint64_t& digest) {
  return fingerprint_file(File::open_native(native, "rb", /*buffered=*/false), size, digest);
}

bool fingerprint_file(File file, std::uint64_t& size, std::uint64_t& digest) {
  if (!file) return false;
  Digest running;
  std::vector<std::uint8_t> buffer(1 << 16);
  size = 0;
  for (;;) {
    std::size_t got = file.read(buffer.data(), buffer.size());
    if (got == 0) break;
    running.update(buffer.data(), got);
    size += got;
  }
  digest = running.value();
  return file.close().ok();
}

Journal::Journal(PinnedTree& tree, bool keep_restore_point) : tree_(&tree), keep_restore_point_(keep_restore_point) {}

Journal::Journal(std::string game_dir, bool keep_restore_point)
    : own_tree_(std::make_unique<PinnedTree>(std::move(game_dir))),
      tree_(own_tree_.get()),
      keep_restore_point_(keep_restore_point) {}

Journal::~Journal() { finish(); }

std::string Journal::next_aside_name() {
  char name[16];
  std::snprintf(name, sizeof name, "%08u", static_cast<unsigned>(++asides_));
  return std::string(name) + std::string(ASIDE_SUFFIX);
}

std::string Journal::journal_path() const {
  return std::string(JOURNAL_FOLDER) + '\\' + folder_name_ + '\\' + std::string(JOURNAL_NAME);
}

Status Journal::start() {
  Status why = failure(Operation::MAKE_DIRECTORY, 0, JOURNAL_FOLDER);
  const Directory* game_folder = tree_->journal_folder(/*make=*/true, &why);
  if (game_folder == nullptr) return why;
  unsigned number = 1;
  for (const std::string& name : game_folder->names()) {
    if (name.size() != 8 || (name[0] != 'P' && name[0] != 'p')) continue;
    number = std::max(number, static_cast<unsigned>(std::strtoul(name.c_str() + 1, nullptr, 10)) + 1);
  }
  char name[16];
  std::snprintf(name, sizeof name, "P%07u", number);
  const std::string folder_path = std::string(JOURNAL_FOLDER) + '\\' + name;
  // A name taken meanwhile, by anything, is not used.
  if (game_folder->kind(name) != EntryKind::NONE) return failure(Operation::MAKE_DIRECTORY, EEXIST, folder_path);
  if (Status made = game_folder->make_directory(name); !made) return named(std::move(made), folder_path);
  folder_ = Directory::open_at(*game_folder, name);
  if (!folder_.is_open()) return failure(Operation::OPEN, 0, folder_path);
  folder_name_ = name;
  // Records are synced when a change they describe is about to be made
  // (several at once where they can be), never written through one by one.
  file_ = folder_.create_file(JOURNAL_NAME, /*buffered=*/false);
  if (!file_) return named(file_.open_status(), journal_path());
  // The journal and its name are on disk before the run makes anything: a
  // temporary file made from here on is found by the next start.
  Status status = file_.write_at(0, JOURNAL_MAGIC.data(), JOURNAL_MAGIC.size());
  if (status) status = file_.sync();
  if (!status) return named(std::move(status), journal_path());
  if (status = folder_.sync(); !status) return named(std::move(status), folder_path);
  if (status = game_folder->sync(); !status) return named(std::move(status), JOURNAL_FOLDER);
  if (status = tree_->root().sync(); !status) return status;
  end_ = JOURNAL_MAGIC.size();
  step_start_ = end_;
  return {};
}

Status Journal::record(const std::vector<JournalRecord>& records) {
  if (Status written = write_records(records); !written) return written;
  // Written records are taken back with their step even when they did not
  // reach the disk: taking back a change that never happened is harmless.
  records_.insert(records_.end(), records.begin(), records.end());
  return made_durable(records_.size() - records.size());
}

Status Journal::record(JournalRecord&& record) {
  if (Status written = write_records(std::span(&record, 1)); !written) return written;
  records_.push_back(std::move(record));
  return made_durable(records_.size() - 1);
}

Status Journal::ready() {
  // A journal that could not take a record whole takes none after it; each
  // later step meets the reason it could not.
  if (refuse_ || finished_) return refusal();
  if (!file_) {
    if (!folder_name_.empty()) return refusal();
    if (Status started = start(); !started) {
      refuse_ = true;
      refusal_ = started;
      return started;
    }
  }
  return {};
}

Status Journal::write_records(std::span<const JournalRecord> records) {
  if (Status started = ready(); !started) return started;
  std::vector<std::uint8_t>& bytes = encoded_;
  bytes.clear();
  for (const JournalRecord& record : records) encode(record, bytes);
  if (Status written = file_.write_at(end_, bytes.data(), bytes.size()); !written) {
    // A record not written whole must not stand in front of later ones.
    written = named(std::move(written), journal_path());
    if (!file_.resize(static_cast<std::uint32_t>(end_))) {
      refuse_ = true;
      refusal_ = written;
    }
    return written;
  }
  end_ += bytes.size();
  unsynced_ = true;
  return {};
}

Status Journal::made_durable(std::size_t first) {
  // A file put in place under a temporary name (in any case: names may match
  // so) is no temporary file from then on.
  for (std::size_t i = first; i < records_.size() && !temporaries_.empty(); ++i) {
    const JournalRecord& record = records_[i];
    if (record.kind != RecordKind::ASIDE && record.kind != RecordKind::CREATED) continue;
    std::erase_if(temporaries_, [&record](const std::string& name) { return same_ignoring_case(name, record.path); });
  }
  if (Status synced = file_.sync(); !synced) return named(std::move(synced), journal_path());
  unsynced_ = false;
  for (std::size_t i = first; i < records_.size(); ++i) {
    const JournalRecord& record = records_[i];
    if (record.kind == RecordKind::TEMPORARY &&
        std::find(temporaries_.begin(), temporaries_.end(), record.path) == temporaries_.end()) {
      temporaries_.push_back(record.path);
    }
  }
  return {};
}

void Journal::leave_for_restore() {
  finished_ = true;
  tree_->release_held_files();
  file_.close();
  folder_.close();
}

bool Journal::changed(std::string_view path) const {
  return std::any_of(done_.begin(), done_.end(), [path](const JournalRecord& record) {
    return record.kind != RecordKind::TEMPORARY && same_ignoring_case(record.path, path);
  });
}

Status Journal::refusal() const {
  return !refusal_.ok() ? refusal_ : failure(Operation::JOURNAL, 0, journal_path());
}

Status Journal::record_temporary(const std::string& path) {
  if (refuse_ || finished_) return refusal();
  if (std::find(temporaries_.begin(), temporaries_.end(), path) != temporaries_.end()) return {};
  JournalRecord record;
  record.kind = RecordKind::TEMPORARY;
  record.path = path;
  // Not synced on its own: the journal was on disk before the file can be,
  // and the restore of a killed run removes every temporary file the
  // installer makes, recorded or not. The record goes to disk with the next
  // one that is synced.
  if (Status written = write_records(std::span(&record, 1)); !written) return written;
  records_.push_back(std::move(record));
  temporaries_.push_back(path);
  return {};
}

Status Journal::end_step(Status step) {
  // Only the records of the step in progress are kept here.
  if (step) {
    done_.insert(done_.end(), std::make_move_iterator(records_.begin()), std::make_move_iterator(records_.end()));
  } else if (!take_back_all(records_, 0, *tree_, folder_, temporaries_)) {
    // A temporary file of this step may have a name recorded by an earlier
    // one: every temporary the run has recorded goes with the step.
    keep_ = true;
  } else if (end_ > step_start_) {
    // The step is taken back: its records go from the journal too, which
    // then holds just the done steps, as the restore point will. Cutting a
    // file short needs no room on the disk.
    if (file_.resize(static_cast<std::uint32_t>(step_start_))) {
      end_ = step_start_;
      unsynced_ = true;
    } else {
      journal_is_point_ = false;
    }
    // Names whose records went are recorded again when they are next used.
    temporaries_.clear();
    for (const JournalRecord& record : done_) {
      if (record.kind == RecordKind::TEMPORARY) {
        if (std::find(temporaries_.begin(), temporaries_.end(), record.path) == temporaries_.end()) {
          temporaries_.push_back(record.path);
        }
      } else if (record.kind == RecordKind::ASIDE || record.kind == RecordKind::CREATED) {
        std::erase_if(temporaries_, [&record](const std::string& name) { return same_ignoring_case(name, record.path); });
      }
    }
  }
  records_.clear();
  step_start_ = end_;
  return step;
}

Status Journal::finish() {
  if (finished_) return keep_ ? failure(Operation::JOURNAL, 0, journal_path()) : Status{};
  finished_ = true;
  // The files written in place are done with (every write to them was
  // synced when it was made).
  tree_->release_held_files();
  if (folder_name_.empty()) return {};
  // Every record that describes a change was made durable before the change;
  // what came after the last sync (a temporary file's record, a failed step
  // cut off) is made durable now, before the journal can become the point.
  if (unsynced_ && !refuse_) {
    if (!file_.sync()) journal_is_point_ = false;
  }
  file_.close();
  // A step that could not be taken back: the run stays for the next start.
  if (keep_) return failure(Operation::JOURNAL, 0, journal_path());
  const Directory* game_folder = tree_->journal_folder(/*make=*/false);
  if (game_folder == nullptr || !folder_.is_open()) return failure(Operation::OPEN, 0, JOURNAL_FOLDER);
  const bool point = keep_restore_point_ && std::any_of(done_.begin(), done_.end(), [](const JournalRecord& record) {
                       return record.kind != RecordKind::TEMPORARY;
                     });
  if (!point) {
    // Windows removes no directory that is held open.
    folder_.close();
    if (!drop_folder(*tree_, *game_folder, folder_name_)) return failure(Operation::REMOVE, 0, journal_path());
    return {};
  }
  // The journal becomes the restore point in one rename when it holds just
  // the records of the done steps (it always does unless a failed step
  // could not be cut from it): no room on the disk is needed for that.
  // Else the point is written anew, then the journal goes. From then on the
  // run is done and the point stands.
  const bool renamed = journal_is_point_ && !refuse_ && rename_entry(folder_, JOURNAL_NAME, folder_, POINT_NAME).ok();
  if (!renamed) {
    if (!write_whole(folder_, POINT_TEMPORARY_NAME, POINT_NAME, journal_bytes(done_))) {
      // The run stays a run to take back: its moved-aside originals stay
      // with its journal, and the next start puts them back.
      explain("The restore point of this install could not be kept (no room on the disk?): " +
              shown_in_game(folder_name_) + " stays, and the next start of an installer takes this install back.");
      return failure(Operation::WRITE, 0,
                     std::string(JOURNAL_FOLDER) + '\\' + folder_name_ + '\\' + std::string(POINT_NAME));
    }
    if (Status removed = folder_.remove_file(JOURNAL_NAME); !removed) return named(std::move(removed), journal_path());
  }
  if (name_) {
    // The point stands without it (as one made before installs had names)
    // when it cannot be written: no room on the disk is needed for the rest.
    name_->files = static_cast<std::uint32_t>(files_of(done_).size());
    const std::vector<std::uint8_t> bytes = install_name_bytes(*name_);
    File file = folder_.create_file(NAME_FILE, /*buffered=*/false);
    const bool written = file && file.write_at(0, bytes.data(), bytes.size()).ok();
    if (!file.close().ok() || !written) folder_.remove_file(NAME_FILE);
  }
  if (Status synced = folder_.sync(); !synced) {
    return named(std::move(synced), std::string(JOURNAL_FOLDER) + '\\' + folder_name_);
  }
  folder_.close();
  std::vector<std::string> points = restore_points(*game_folder);
  while (points.size() > RESTORE_POINTS_KEPT) {
    const std::optional<InstallName> dropped = read_install_name(Directory::open_at(*game_folder, points.front()));
    console_print("\nOldest Restore Point Dropped (" + std::to_string(RESTORE_POINTS_KEPT) + " Are Kept): " +
                  (dropped ? install_said(*dropped) : std::string("an older install")) + "\n");
    remove_folder(*tree_, *game_folder, points.front());
    points.erase(points.begin());
  }
  return {};
}

void step_print(const InstallContext& context, std::string_view text) {
  if (context.lines != nullptr) {
    context.lines->append(text);
  } else {
    console_print(text);
  }
}

void step_progress(const InstallContext& context) { step_print(context, "."); }

Status end_step(const InstallContext& context, Status step) {
  return context.journal != nullptr ? context.journal->end_step(std::move(step)) : step;
}

Status finish_run(const InstallContext& context) {
  return context.journal != nullptr ? context.journal->finish() : Status{};
}

std::string record_refusal(const JournalRecord& record, StateFileKind kind) {
  if (record.path.find('\0') != std::string::npos) return "names a file with a NUL in its name";
  const std::string named = "names " + shown(record.path) + ", which this installer ";
  if (kind == StateFileKind::UNDO_LIST) {
    if (record.kind != RecordKind::TEMPORARY) return "is not a record of an undo list";
    if (!is_in_place_path(record.path) && !is_placed_path(record.path)) return named + "never changes";
    return {};
  }
  switch (record.kind) {
    case RecordKind::TEMPORARY:
      if (!is_temporary_path(record.path)) return named + "never makes as a temporary file";
      return {};
    case RecordKind::RANGE:
      if (!is_in_place_path(record.path)) return named + "never writes in place";
      if (record.old_bytes.empty() || record.old_bytes.size() > MAX_RANGE_BYTES ||
          record.new_bytes.size() != record.old_bytes.size()) {
        return "holds a range of a size this installer never writes";
      }
      if (std::uint64_t{record.offset} + record.old_bytes.size() > UINT32_MAX) return "holds a range past 4 GiB";
      return {};
    case RecordKind::ASIDE:
      if (!is_aside_name(record.aside)) {
        return "names " + shown(record.aside) + " as a moved-aside file, which is no name this installer gives";
      }
      [[fallthrough]];
    case RecordKind::CREATED:
      if (!is_placed_path(record.path)) return named + "never puts in place";
      return {};
  }
  return "is of no kind this installer writes";
}

StateRecords parse_state_records(std::span<const std::uint8_t> data, StateFileKind kind) {
  StateRecords result;
  auto refuse = [&result](std::string why) {
    result.records.clear();
    result.refusal = std::move(why);
    return std::move(result);
  };
  if (data.size() > MAX_STATE_FILE_BYTES) return refuse("is larger than any file this installer writes there");
  const bool journal = kind == StateFileKind::JOURNAL;
  if (data.size() < JOURNAL_MAGIC.size()) {
    // A journal killed while its first bytes went out holds no record.
    if (journal && std::equal(data.begin(), data.end(), JOURNAL_MAGIC.begin())) return result;
    return refuse("is too short to be a file of this installer");
  }
  if (!std::equal(JOURNAL_MAGIC.begin(), JOURNAL_MAGIC.end(), data.begin())) {
    return refuse("does not begin as the files of this installer do");
  }
  std::size_t range_bytes = 0;
  std::size_t ranges = 0;
  for (std::size_t at = JOURNAL_MAGIC.size(); at < data.size();) {
    const std::size_t index = result.records.size();
    // A journal's records go out one after another: the first that is not
    // whole (cut short, or its check fails) was being written when the run
    // stopped, and nothing behind it counts. Any other file is whole.
    const std::size_t left = data.size() - at;
    const std::uint32_t length = left >= RECORD_FRAME ? load_le32(data.data() + at + 1) : 0;
    const bool whole = left >= RECORD_FRAME && length <= left - RECORD_FRAME &&
                       crc32(data.data() + at, 5 + length) == load_le32(data.data() + at + 5 + length);
    if (!whole) {
      if (journal) break;
      return refuse(record_number(index) + " is cut short or damaged");
    }
    if (index == MAX_STATE_RECORDS) return refuse("holds more records than any install makes");
    JournalRecord record;
    if (!decode_body(static_cast<RecordKind>(data[at]), data.data() + at + 5, length, record)) {
      return refuse(record_number(index) + " is not laid out as this installer lays its records out");
    }
    std::string why = record_refusal(record, kind);
    if (!why.empty()) return refuse(record_number(index) + " " + why);
    if (record.kind == RecordKind::RANGE) {
      range_bytes += record.old_bytes.size();
      if (++ranges > MAX_RANGE_RECORDS || range_bytes > MAX_RANGE_BYTES_TOTAL) {
        return refuse("holds more bytes written in place than any install writes");
      }
    }
    result.records.push_back(std::move(record));
    at += RECORD_FRAME + length;
  }
  return result;
}

StateRecords read_state_file(std::string_view native, StateFileKind kind) {
  std::vector<std::uint8_t> data;
  if (native_is_directory(native) || !read_capped(File::open_native(native, "rb", /*buffered=*/false), data)) {
    StateRecords result;
    result.refusal = native_is_directory(native) ? "is a directory" : "cannot be read";
    return result;
  }
  return parse_state_records(data, kind);
}

std::vector<std::uint8_t> state_file_bytes(const std::vector<JournalRecord>& records) { return journal_bytes(records); }

std::vector<JournalRecord> read_journal(std::string_view native_journal_path) {
  return read_state_file(native_journal_path, StateFileKind::JOURNAL).records;
}

namespace {

// A state file `name` of a run folder, read as read_state_file does, never
// through a link.
StateRecords read_state_file_in(const Directory& folder, std::string_view name, StateFileKind kind) {
  std::vector<std::uint8_t> data;
  const EntryKind entry = folder.kind(name);
  if (entry == EntryKind::DIRECTORY || !read_capped(folder.open_file(name, "rb", /*buffered=*/false), data)) {
    StateRecords result;
    result.refusal = entry == EntryKind::DIRECTORY ? "is a directory"
                     : entry == EntryKind::LINK    ? "is a link"
                                                   : "cannot be read";
    return result;
  }
  return parse_state_records(data, kind);
}

// An interrupted run found at a start, read and checked.
struct Interrupted {
  std::string folder;    // its name in the journal folder
  Directory directory;   // the folder itself
  bool install = true;  // else an undo cut short
  std::vector<JournalRecord> records;
  std::set<std::string> chosen;  // an undo's files, by file_key
};

// Reads and checks what an interrupted run left in its folder; false when
// it is refused, with the file and why in `file` and `refusal`.
bool read_interrupted(Interrupted& run, PinnedTree& tree, std::string& file, std::string& refusal) {
  file = run.install ? JOURNAL_NAME : POINT_NAME;
  StateRecords read =
      read_state_file_in(run.directory, file, run.install ? StateFileKind::JOURNAL : StateFileKind::RESTORE_POINT);
  if (read.refusal.empty()) read.refusal = ranges_misfit(read.records, tree);
  refusal = std::move(read.refusal);
  if (!refusal.empty()) return false;
  run.records = std::move(read.records);
  if (run.install) return true;
  file = UNDO_NAME;
  StateRecords undo = read_state_file_in(run.directory, UNDO_NAME, StateFileKind::UNDO_LIST);
  std::set<std::string> files;
  for (const JournalRecord& record : run.records) files.insert(file_key(record.path));
  for (std::size_t i = 0; i < undo.records.size() && undo.refusal.empty(); ++i) {
    const std::string key = file_key(undo.records[i].path);
    if (files.count(key) == 0) undo.refusal = record_number(i) + " names a file the restore point does not hold";
    run.chosen.insert(key);
  }
  refusal = std::move(undo.refusal);
  return refusal.empty();
}

// Takes an interrupted run back (or finishes an undo cut short); true when
// every file went back and the folder was dropped.
bool finish_interrupted(Interrupted& run, PinnedTree& tree, const Directory& game_folder, const SaveFileRule& rule) {
  const std::vector<PointFile> files = files_of(run.records);
  std::vector<const PointFile*> due;
  for (const PointFile& file : files) {
    if (run.install || run.chosen.count(file_key(file.path)) != 0) due.push_back(&file);
  }
  print_progress();
  PutBack result = put_back_files(due, tree, run.directory, rule, Compare::ANY_OF_RUN);
  // The files the undo left alone from the start (changed since the
  // install) keep what they replaced too.
  for (const PointFile& file : files) {
    if (!run.install && run.chosen.count(file_key(file.path)) == 0 && holds_original(file, run.directory)) {
      result.left.push_back({&file, FileState::CHANGED, true});
    }
  }
  if (run.install) {
    // Temporary files go whatever became of the rest (a directory under
    // such a name is none of the run's).
    TakeBack temporaries(tree, run.directory);
    for (const JournalRecord& record : run.records) {
      const PinnedTree::Place place = tree.place(record.path);
      if (record.kind == RecordKind::TEMPORARY &&
          !(place && place.folder->kind(place.name) == EntryKind::DIRECTORY)) {
        temporaries.record(record);
      }
    }
    // So do those whose records never reached the disk: the run recorded
    // them without a sync of their own. Only the installer gives such names.
    for (std::string_view temporary : {JAM_TEMPORARY, COCKPIT_TEMPORARY, CATALOGUE_TEMPORARY}) {
      const std::string folder_name(temporary.substr(0, temporary.find('\\')));
      const Directory* folder = tree.folder(folder_name);
      if (folder == nullptr) continue;
      for (const std::string& name : folder->names()) {
        JournalRecord record;
        record.kind = RecordKind::TEMPORARY;
        record.path = folder_name + '\\' + name;
        if (!is_temporary_path(record.path) || folder->kind(name) == EntryKind::DIRECTORY) continue;
        temporaries.record(record);
      }
    }
    if (!temporaries.finish()) result.written = false;
  }
  // Windows removes or renames no directory that is held open.
  run.directory.close();
  print_progress();
  if (!result.written) {
    explain_left_alone(result.left, {});
    explain("A file could not be written back; " + shown_in_game(run.folder) +
            " stays, and the next start of an installer tries again.");
    return false;
  }
  if (!result.left.empty() && !result.holds_originals()) {
    // Only files the run made are left alone: nothing in the folder is the
    // player's.
    explain_left_alone(result.left, {});
    if (run.install) {
      drop_folder(tree, game_folder, run.folder);
    } else {
      remove_folder(tree, game_folder, run.folder);
    }
    return false;
  }
  if (!result.left.empty()) {
    const std::string kept = keep_folder_aside(run.folder, game_folder);
    explain_left_alone(result.left, kept);
    if (kept.empty()) {
      explain(shown_in_game(run.folder) + " could not be kept aside; the next start of an installer tries again.");
    } else {
      explain(std::string("The rest was ") + (run.install ? "taken back" : "put back") + "; " + kept +
              " keeps the records and the files the run moved aside (remove it once you no longer need them).");
    }
    return false;
  }
  if (run.install) return drop_folder(tree, game_folder, run.folder);
  remove_folder(tree, game_folder, run.folder);
  return true;
}

}  // namespace

bool restore_interrupted_install(PinnedTree& tree, const SaveFileRule& save_rule) {
  const Directory* journal_folder = tree.journal_folder(/*make=*/false);
  if (journal_folder == nullptr) return true;
  const Directory& game_folder = *journal_folder;
  const std::vector<std::string> names = run_folders(game_folder);
  // Every interrupted run is read and checked before anything changes;
  // newest first, should there ever be more than one.
  std::vector<Interrupted> runs;
  std::vector<std::string> leftovers;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    Interrupted run;
    run.folder = *it;
    run.directory = Directory::open_at(game_folder, *it);
    if (!run.directory.is_open()) continue;
    const bool journal = run.directory.kind(JOURNAL_NAME) != EntryKind::NONE;
    const bool point = run.directory.kind(POINT_NAME) != EntryKind::NONE;
    const bool undo = run.directory.kind(UNDO_NAME) != EntryKind::NONE;
    if (!journal && !(undo && point)) {
      // A restore point stays; anything else is what a run left while it
      // dropped its folder.
      if (!point || undo) leftovers.push_back(run.folder);
      continue;
    }
    run.install = journal;
    runs.push_back(std::move(run));
  }
  for (Interrupted& run : runs) {
    std::string file;
    std::string refusal;
    if (!read_interrupted(run, tree, file, refusal)) {
      console_print(run.install ? "Restoring an Interrupted Install" : "Finishing an Interrupted Undo");
      for (int dot = 0; dot < 3; ++dot) print_progress();
      print_error(1);
      explain_refusal(run.folder, file, refusal);
      return false;
    }
  }
  for (const std::string& folder : leftovers) remove_folder(tree, game_folder, folder);
  for (Interrupted& run : runs) {
    console_print(run.install ? "Restoring an Interrupted Install" : "Finishing an Interrupted Undo");
    print_progress();
    const bool restored = finish_interrupted(run, tree, game_folder, save_rule);
    if (!restored) {
      print_error(1);
      return false;
    }
    print_done(1);
    console_print("\n");
  }
  return true;
}

int undo_last_install(PinnedTree& tree, const SaveFileRule& save_rule) {
  const Directory* journal_folder = tree.journal_folder(/*make=*/false);
  const std::vector<std::string> points =
      journal_folder != nullptr ? restore_points(*journal_folder) : std::vector<std::string>();
  Directory point = points.empty() ? Directory() : Directory::open_at(*journal_folder, points.back());
  if (!point.is_open()) {
    console_print("Nothing To Undo!\n");
    return 1;
  }
  const Directory& game_folder = *journal_folder;
  const std::string& folder = points.back();
  // A point made before installs had names is undone as the last install.
  const std::optional<InstallName> name = read_install_name(point);
  console_print(name ? "Undoing " + install_said(*name) + "\n" : std::string("Undoing Last Install\n"));
  StateRecords read = read_state_file_in(point, POINT_NAME, StateFileKind::RESTORE_POINT);
  if (read.refusal.empty()) read.refusal = ranges_misfit(read.records, tree);
  if (!read.refusal.empty()) {
    console_print("\nFailed to Undo all of the Game Files!\n");
    explain_refusal(folder, POINT_NAME, read.refusal);
    return 1;
  }
  const std::vector<JournalRecord>& records = read.records;
  const std::vector<PointFile> files = files_of(records);

  // Which files are still as the install left them; only those go back.
  std::vector<FileState> states;
  std::vector<std::string> chosen;
  for (const PointFile& file : files) {
    states.push_back(state_of(file, tree, point, save_rule, Compare::EXACT));
    if (states.back() == FileState::AS_LEFT) chosen.push_back(file.path);
  }
  // The choice is on disk before the first file goes back, so that an undo
  // cut short is finished at the next start.
  const bool listed = write_whole(point, UNDO_TEMPORARY_NAME, UNDO_NAME, undo_list_bytes(chosen));

  bool ok = listed;
  bool chosen_back = listed;
  std::vector<LeftAlone> left;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PointFile& file = files[i];
    console_print("  ");
    console_print(file_name_of(file.path));
    print_progress();
    if (states[i] != FileState::AS_LEFT) left.push_back({&file, states[i], holds_original(file, point)});
    if (states[i] == FileState::CHANGED) {
      console_print("Changed Since Install!\n");
      ok = false;
      continue;
    }
    print_progress();
    const bool back = listed && states[i] == FileState::AS_LEFT && put_back(file, tree, point, save_rule);
    if (back) {
      print_progress();
      print_done(1);
    } else {
      print_error(1);
      ok = false;
      if (states[i] == FileState::AS_LEFT) chosen_back = false;
    }
  }
  // The point goes once every chosen file is back; else it stays with its
  // undo list, and the next start finishes the undo. What a file left alone
  // replaced goes nowhere: the folder is kept aside with it.
  std::string kept;
  if (chosen_back) {
    const bool keep = std::any_of(left.begin(), left.end(), [](const LeftAlone& file) { return file.holds_original; });
    // Windows removes or renames no directory that is held open.
    point.close();
    if (!keep) {
      remove_folder(tree, game_folder, folder);
    } else {
      kept = keep_folder_aside(folder, game_folder);
    }
  }
  console_print(ok ? "\nThe Last Install Has Been Undone!\n" : "\nFailed to Undo all of the Game Files!\n");
  explain_left_alone(left, kept);
  if (!chosen_back) {
    explain("A file could not be written back; the restore point " + shown_in_game(folder) +
            " stays, and the next start of an installer finishes the undo.");
  } else if (!left.empty() && kept.empty() &&
             std::any_of(left.begin(), left.end(), [](const LeftAlone& file) { return file.holds_original; })) {
    explain("The restore point " + shown_in_game(folder) + " could not be kept aside and stays as it is.");
  }
  return ok ? 0 : 1;
}

namespace {

bool shows_plainly(char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; }

bool is_when_text(std::string_view when) {
  static constexpr std::string_view PATTERN = "0000-00-00 00:00";
  if (when.size() != PATTERN.size()) return false;
  for (std::size_t i = 0; i < when.size(); ++i) {
    if (PATTERN[i] == '0' ? (when[i] < '0' || when[i] > '9') : when[i] != PATTERN[i]) return false;
  }
  return true;
}

// The name kept in `point` (a restore point's folder), when it has one this
// installer wrote.
std::optional<InstallName> read_install_name(const Directory& point) {
  if (point.kind(NAME_FILE) != EntryKind::FILE) return std::nullopt;
  File file = point.open_file(NAME_FILE, "rb", /*buffered=*/false);
  if (!file) return std::nullopt;
  std::array<std::uint8_t, NAME_FILE_MAX + 1> bytes{};
  const std::size_t got = file.read(bytes.data(), bytes.size());
  return parse_install_name(std::span(bytes.data(), got));
}

// "SAMPLE.EXE, installed 2027-01-01 15:40".
std::string install_said(const InstallName& name) { return name.installer + ", installed " + name.when; }

}  // namespace

InstallName install_name_of(std::string_view installer_path, std::span<const std::uint8_t> message,
                            std::string when) {
  InstallName name;
  std::string_view file = installer_path;
  if (std::size_t cut = file.find_last_of("\\/:"); cut != std::string_view::npos) file.remove_prefix(cut + 1);
  for (char c : file.substr(0, INSTALL_NAME_MAX)) {
    name.installer += (c > ' ' && c < 0x7F) ? c : '?';
  }
  for (std::uint8_t byte : message) {
    const char c = static_cast<char>(byte);
    if (c == '\0' || c == '\r' || c == '\n' || name.first_line.size() == INSTALL_LINE_MAX) break;
    name.first_line += shows_plainly(c) ? c : '?';
  }
  name.when = is_when_text(when) ? std::move(when) : std::string("0000-00-00 00:00");
  return name;
}

std::vector<std::uint8_t> install_name_bytes(const InstallName& name) {
  std::vector<std::uint8_t> bytes(NAME_MAGIC.begin(), NAME_MAGIC.end());
  bytes.push_back(static_cast<std::uint8_t>(name.installer.size()));
  bytes.insert(bytes.end(), name.installer.begin(), name.installer.end());
  bytes.push_back(static_cast<std::uint8_t>(name.first_line.size()));
  bytes.insert(bytes.end(), name.first_line.begin(), name.first_line.end());
  bytes.insert(bytes.end(), name.when.begin(), name.when.end());
  append_le32(bytes, name.files);
  append_le32(bytes, crc32(bytes.data(), bytes.size()));
  return bytes;
}

std::optional<InstallName> parse_install_name(std::span<const std::uint8_t> data) {
  if (data.size() < NAME_MAGIC.size() + 1 + 1 + 16 + 8 || data.size() > NAME_FILE_MAX ||
      !std::equal(NAME_MAGIC.begin(), NAME_MAGIC.end(), data.begin())) {
    return std::nullopt;
  }
  if (load_le32(data.data() + data.size() - 4) != crc32(data.data(), data.size() - 4)) return std::nullopt;
  InstallName name;
  std::size_t at = NAME_MAGIC.size();
  const std::size_t installer_length = data[at++];
  if (installer_length == 0 || installer_length > INSTALL_NAME_MAX || at + installer_length + 1 > data.size()) {
    return std::nullopt;
  }
  name.installer.assign(reinterpret_cast<const char*>(data.data() + at), installer_length);
  at += installer_length;
  const std::size_t line_length = data[at++];
  if (line_length > INSTALL_LINE_MAX || at + line_length + 16 + 8 != data.size()) return std::nullopt;
  name.first_line.assign(reinterpret_cast<const char*>(data.data() + at), line_length);
  at += line_length;
  name.when.assign(reinterpret_cast<const char*>(data.data() + at), 16);
  at += 16;
  name.files = load_le32(data.data() + at);
  const bool plain_installer = std::all_of(name.installer.begin(), name.installer.end(),
                                           [](char c) { return c > ' ' && c < 0x7F; });
  if (!plain_installer || !std::all_of(name.first_line.begin(), name.first_line.end(), shows_plainly) ||
      !is_when_text(name.when) || name.files > MAX_STATE_RECORDS) {
    return std::nullopt;
  }
  return name;
}

int list_installs(PinnedTree& tree) {
  const Directory* journal_folder = tree.journal_folder(/*make=*/false);
  const std::vector<std::string> points =
      journal_folder != nullptr ? restore_points(*journal_folder) : std::vector<std::string>();
  if (points.empty()) {
    console_print("No Installs Kept!\n");
    return 0;
  }
  console_print("Installs Kept, Newest First:\n");
  int number = 0;
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    const Directory point = Directory::open_at(*journal_folder, *it);
    std::optional<InstallName> name = read_install_name(point);
    std::size_t files = 0;
    if (name) {
      files = name->files;
    } else {
      // A point made before installs had names: its files are counted.
      const StateRecords read = read_state_file_in(point, POINT_NAME, StateFileKind::RESTORE_POINT);
      files = read.refusal.empty() ? files_of(read.records).size() : 0;
    }
    char head[32];
    std::snprintf(head, sizeof head, "%4d  ", ++number);
    std::string line = head;
    line += name ? name->when + "  " + name->installer + "  " : std::string("(no name: an older install)  ");
    console_print(line);
    if (name && !name->first_line.empty()) {
      print_package_text(name->first_line);
      console_print("  ");
    }
    console_print("(" + std::to_string(files) + (files == 1 ? " file)\n" : " files)\n"));
  }
  return 0;
}

}  // namespace ixtrove
