#include "journal/journal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/byte_order.h"
#include "base/crc32.h"
#include "base/xxh3.h"
#include "console/console.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

constexpr std::string_view JOURNAL_NAME = "JOURNAL.$";
constexpr std::string_view POINT_NAME = "POINT.DAT";
constexpr std::string_view POINT_TEMPORARY_NAME = "POINT.$";
constexpr std::string_view UNDO_NAME = "UNDO.$";
constexpr std::string_view UNDO_TEMPORARY_NAME = "UNDO.NEW";
constexpr std::size_t RESTORE_POINTS_KEPT = 16;
constexpr std::string_view ASIDE_SUFFIX = ".OLD";
// "IXTROVE" and a format number, at the start of every journal file.
constexpr std::array<std::uint8_t, 8> JOURNAL_MAGIC = {'I', 'X', 'T', 'R', 'O', 'V', 'E', 2};
// Kind, body length, body, then a CRC-32 of all three.
constexpr std::size_t RECORD_FRAME = 1 + 4 + 4;

Journal* g_active = nullptr;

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

// Reads records from `data` until the first that is not whole.
class RecordReader {
 public:
  explicit RecordReader(const std::vector<std::uint8_t>& data) : data_(data) {}

  bool next(JournalRecord& record) {
    if (at_ + RECORD_FRAME > data_.size()) return false;
    const std::uint8_t kind = data_[at_];
    const std::uint32_t length = load_le32(data_.data() + at_ + 1);
    if (length > data_.size() - at_ - RECORD_FRAME) return false;
    const std::size_t body = at_ + 5;
    if (crc32(data_.data() + at_, 5 + length) != load_le32(data_.data() + body + length)) return false;
    body_ = body;
    body_end_ = body + length;
    record = JournalRecord{};
    record.kind = static_cast<RecordKind>(kind);
    bool ok = text(record.path);
    switch (record.kind) {
      case RecordKind::TEMPORARY:
        break;
      case RecordKind::CREATED:
        ok = ok && wide(record.new_size) && wide(record.new_digest);
        break;
      case RecordKind::ASIDE:
        ok = ok && text(record.aside) && wide(record.new_size) && wide(record.new_digest);
        break;
      case RecordKind::RANGE: {
        std::uint32_t size = 0;
        ok = ok && word(record.offset) && word(size) && bytes(record.old_bytes, size) && bytes(record.new_bytes, size);
        break;
      }
      default:
        ok = false;
    }
    if (!ok) return false;
    at_ = body_end_ + 4;
    return true;
  }

 private:
  bool word(std::uint32_t& value) {
    if (body_end_ - body_ < 4) return false;
    value = load_le32(data_.data() + body_);
    body_ += 4;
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
    if (body_end_ - body_ < size) return false;
    out.assign(data_.begin() + static_cast<std::ptrdiff_t>(body_),
               data_.begin() + static_cast<std::ptrdiff_t>(body_ + size));
    body_ += size;
    return true;
  }
  bool text(std::string& out) {
    if (body_end_ - body_ < 2) return false;
    std::size_t size = load_le16(data_.data() + body_);
    body_ += 2;
    if (body_end_ - body_ < size) return false;
    out.assign(reinterpret_cast<const char*>(data_.data() + body_), size);
    body_ += size;
    return true;
  }

  const std::vector<std::uint8_t>& data_;
  std::size_t at_ = JOURNAL_MAGIC.size();
  std::size_t body_ = 0;
  std::size_t body_end_ = 0;
};

// Takes records back in the game directory that `tree` holds; `folder` is
// the run's folder. Each taken-back record leaves its file as it was before
// the record's change (also when that change never happened). Every file is
// reached through the tree's folders, never through a link. Old bytes of one
// file in a row go through one open file (the tree's own for a file it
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
        // During a run, the file the run holds; else one opened here.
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
        if (!is_plain_entry_name(record.aside) || folder_.kind(record.aside) == EntryKind::NONE) return true;
        return (rename_entry(folder_, record.aside, in, place.name) && in.sync() && folder_.sync()) || fail();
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

std::vector<std::uint8_t> whole_file(File file) {
  std::vector<std::uint8_t> data;
  if (!file) return data;
  std::int64_t size = file.size();
  if (size <= 0) return data;
  data.resize(static_cast<std::size_t>(size));
  data.resize(file.read(data.data(), data.size()));
  return data;
}

// Whether the installer makes files of this name in a run folder: the
// journal, the restore point, the undo list, their temporary names and the
// moved-aside files ("00000001.OLD").
bool made_in_run_folder(std::string_view name) {
  for (std::string_view own : {JOURNAL_NAME, POINT_NAME, POINT_TEMPORARY_NAME, UNDO_NAME, UNDO_TEMPORARY_NAME}) {
    if (name == own) return true;
  }
  return name.size() == 8 + ASIDE_SUFFIX.size() && name.ends_with(ASIDE_SUFFIX) &&
         std::all_of(name.begin(), name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}

// Removes a run's folder `name` of the journal folder: only the files the
// installer makes there, never what a link points at, never a folder. The
// files that make it what it is (journal, restore point, undo list) go
// last, the undo list last of all, so that a removal cut short leaves a
// folder the next start removes. A folder that holds anything else stays.
void remove_folder(PinnedTree& tree, const Directory& journal_folder, std::string_view name) {
  Directory folder = Directory::open_at(journal_folder, name);
  if (!folder.is_open()) return;
  const std::string_view last[] = {JOURNAL_NAME, POINT_NAME, UNDO_NAME};
  for (const std::string& entry : folder.names()) {
    if (!made_in_run_folder(entry) || std::find(std::begin(last), std::end(last), entry) != std::end(last)) continue;
    if (folder.kind(entry) != EntryKind::DIRECTORY) folder.remove_file(entry);
  }
  for (std::string_view entry : last) {
    const EntryKind kind = folder.kind(entry);
    if (kind != EntryKind::NONE && kind != EntryKind::DIRECTORY) folder.remove_file(entry);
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

// One file of a restore point and its records, in the order they were made.
struct PointFile {
  std::string path;
  std::vector<const JournalRecord*> records;
};

std::vector<PointFile> files_of(const std::vector<JournalRecord>& records) {
  std::vector<PointFile> files;
  for (const JournalRecord& record : records) {
    if (record.kind == RecordKind::TEMPORARY) continue;
    auto it = std::find_if(files.begin(), files.end(), [&](const PointFile& file) { return file.path == record.path; });
    if (it == files.end()) {
      files.push_back(PointFile{record.path, {}});
      it = files.end() - 1;
    }
    it->records.push_back(&record);
  }
  return files;
}

std::string file_name_of(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  return std::string(separator == std::string::npos ? path : path.substr(separator + 1));
}

// Whether a range record lies in the save file's checksum tail.
bool in_tail(const JournalRecord& record, std::int64_t length, const SaveFileRule& rule) {
  return rule.tail_size != 0 && length >= 0 && record.offset + std::int64_t{rule.tail_size} >= length;
}

enum class FileState { AS_LEFT, CHANGED, UNREADABLE };

// Whether `file` is still as the install left it.
FileState state_of(const PointFile& file, PinnedTree& tree, const SaveFileRule& rule) {
  const PinnedTree::Place place = tree.place(file.path);
  if (!place) return FileState::CHANGED;
  const bool is_save = !rule.path.empty() && same_ignoring_case(file.path, rule.path);
  // Whole files: the newest record says what the install left.
  for (auto it = file.records.rbegin(); it != file.records.rend(); ++it) {
    const JournalRecord& record = **it;
    if (record.kind == RecordKind::RANGE) continue;
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
    if (!fingerprint_file(place.folder->open_file(place.name, "rb", /*buffered=*/false), size, digest)) {
      return FileState::CHANGED;
    }
    return size == record.new_size && digest == record.new_digest ? FileState::AS_LEFT : FileState::CHANGED;
  }
  File in = place.folder->open_file(place.name, "rb", /*buffered=*/false);
  if (!in) return FileState::UNREADABLE;
  const std::int64_t length = in.size();
  for (std::size_t i = 0; i < file.records.size(); ++i) {
    const JournalRecord& record = *file.records[i];
    if (is_save && in_tail(record, length, rule)) continue;
    // What the install left in this range: its bytes, and over them those of
    // later records.
    std::vector<std::uint8_t> left = record.new_bytes;
    for (std::size_t j = i + 1; j < file.records.size(); ++j) {
      const JournalRecord& later = *file.records[j];
      const std::uint64_t from = std::max<std::uint64_t>(later.offset, record.offset);
      const std::uint64_t to =
          std::min<std::uint64_t>(later.offset + later.new_bytes.size(), record.offset + left.size());
      for (std::uint64_t at = from; at < to; ++at) left[at - record.offset] = later.new_bytes[at - later.offset];
    }
    std::vector<std::uint8_t> now(left.size());
    if (!in.read_at(record.offset, now.data(), now.size())) return FileState::CHANGED;
    if (now != left) return FileState::CHANGED;
  }
  return FileState::AS_LEFT;
}

// Puts `file` back as it was before the install: every record taken back,
// newest first (each step is harmless when it was done already), then the
// save file's tail written anew.
bool put_back(const PointFile& file, PinnedTree& tree, const Directory& folder, const SaveFileRule& rule) {
  const std::string dos = tree.game_dir() + '\\' + file.path;
  const bool is_save = !rule.path.empty() && same_ignoring_case(file.path, rule.path);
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

// Puts back the files of a restore point that the undo list names; true when
// every one came back. `line` is called with each file's name before and its
// result after.
bool finish_undo(PinnedTree& tree, const Directory& folder, const std::vector<PointFile>& files,
                 const std::vector<std::string>& chosen, const SaveFileRule& rule,
                 const std::function<void(const PointFile&, bool)>& line) {
  bool ok = true;
  for (const PointFile& file : files) {
    if (std::find(chosen.begin(), chosen.end(), file.path) == chosen.end()) continue;
    const bool back = put_back(file, tree, folder, rule);
    if (line) line(file, back);
    ok = ok && back;
  }
  return ok;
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
  return file.close();
}

Journal::Journal(PinnedTree& tree, bool keep_restore_point)
    : tree_(&tree), keep_restore_point_(keep_restore_point) {
  g_active = this;
}

Journal::Journal(std::string game_dir, bool keep_restore_point)
    : own_tree_(std::make_unique<PinnedTree>(std::move(game_dir))),
      tree_(own_tree_.get()),
      keep_restore_point_(keep_restore_point) {
  g_active = this;
}

Journal::~Journal() {
  finish();
  if (g_active == this) g_active = nullptr;
}

std::string Journal::next_aside_name() {
  char name[16];
  std::snprintf(name, sizeof name, "%08u", static_cast<unsigned>(++asides_));
  return std::string(name) + std::string(ASIDE_SUFFIX);
}

bool Journal::start() {
  const Directory* game_folder = tree_->journal_folder(/*make=*/true);
  if (game_folder == nullptr) return false;
  unsigned number = 1;
  for (const std::string& name : game_folder->names()) {
    if (name.size() != 8 || (name[0] != 'P' && name[0] != 'p')) continue;
    number = std::max(number, static_cast<unsigned>(std::strtoul(name.c_str() + 1, nullptr, 10)) + 1);
  }
  char name[16];
  std::snprintf(name, sizeof name, "P%07u", number);
  // A name taken meanwhile, by anything, is not used.
  if (game_folder->kind(name) != EntryKind::NONE || !game_folder->make_directory(name)) return false;
  folder_ = Directory::open_at(*game_folder, name);
  if (!folder_.is_open()) return false;
  folder_name_ = name;
  // Each record is on disk when its write returns (where the system can
  // write through; elsewhere it is synced after it).
  file_ = folder_.create_file(JOURNAL_NAME, /*buffered=*/false, /*write_through=*/writes_through_files());
  if (!file_) return false;
  // The journal's name must be on disk as surely as its records.
  if (!file_.write_at(0, JOURNAL_MAGIC.data(), JOURNAL_MAGIC.size()) || (!file_.writes_through() && !file_.sync()) ||
      !folder_.sync() || !game_folder->sync() || !tree_->root().sync()) {
    return false;
  }
  end_ = JOURNAL_MAGIC.size();
  return true;
}

bool Journal::record(const std::vector<JournalRecord>& records) {
  if (!write_records(records)) return false;
  // Written records are taken back with their step even when they did not
  // reach the disk: taking back a change that never happened is harmless.
  records_.insert(records_.end(), records.begin(), records.end());
  return made_durable(records_.size() - records.size());
}

bool Journal::record(JournalRecord&& record) {
  if (!write_records(std::span(&record, 1))) return false;
  records_.push_back(std::move(record));
  return made_durable(records_.size() - 1);
}

bool Journal::write_records(std::span<const JournalRecord> records) {
  if (refuse_ || finished_) return false;
  if (!file_ && (!folder_name_.empty() || !start())) {
    refuse_ = true;
    return false;
  }
  std::vector<std::uint8_t>& bytes = encoded_;
  bytes.clear();
  for (const JournalRecord& record : records) encode(record, bytes);
  if (!file_.write_at(end_, bytes.data(), bytes.size())) {
    // A record not written whole must not stand in front of later ones.
    if (!file_.resize(static_cast<std::uint32_t>(end_))) refuse_ = true;
    return false;
  }
  end_ += bytes.size();
  return true;
}

bool Journal::made_durable(std::size_t first) {
  // A file put in place under a temporary name (in any case: names may match
  // so) is no temporary file from then on.
  for (std::size_t i = first; i < records_.size() && !temporaries_.empty(); ++i) {
    const JournalRecord& record = records_[i];
    if (record.kind != RecordKind::ASIDE && record.kind != RecordKind::CREATED) continue;
    std::erase_if(temporaries_, [&record](const std::string& name) { return same_ignoring_case(name, record.path); });
  }
  if (!file_.writes_through() && !file_.sync()) return false;
  for (std::size_t i = first; i < records_.size(); ++i) {
    const JournalRecord& record = records_[i];
    if (record.kind == RecordKind::TEMPORARY &&
        std::find(temporaries_.begin(), temporaries_.end(), record.path) == temporaries_.end()) {
      temporaries_.push_back(record.path);
    }
  }
  return true;
}

bool Journal::record_temporary(const std::string& path) {
  if (refuse_ || finished_) return false;
  if (std::find(temporaries_.begin(), temporaries_.end(), path) != temporaries_.end()) return true;
  JournalRecord record;
  record.kind = RecordKind::TEMPORARY;
  record.path = path;
  return this->record(std::move(record));
}

bool Journal::end_step(bool ok) {
  // Only the records of the step in progress are kept here.
  if (ok) {
    done_.insert(done_.end(), std::make_move_iterator(records_.begin()), std::make_move_iterator(records_.end()));
  } else if (!take_back_all(records_, 0, *tree_, folder_, temporaries_)) {
    // A temporary file of this step may have a name recorded by an earlier
    // one: every temporary the run has recorded goes with the step.
    keep_ = true;
  }
  records_.clear();
  return ok;
}

bool Journal::finish() {
  if (finished_) return !keep_;
  finished_ = true;
  // The files written in place are done with (every write to them was
  // synced when it was made).
  tree_->release_held_files();
  if (folder_name_.empty()) return true;
  // Every record was made durable when it was written.
  file_.close();
  if (keep_) return false;
  const Directory* game_folder = tree_->journal_folder(/*make=*/false);
  if (game_folder == nullptr) return false;
  const bool point = keep_restore_point_ && std::any_of(done_.begin(), done_.end(), [](const JournalRecord& record) {
                       return record.kind != RecordKind::TEMPORARY;
                     });
  // The restore point first, then the journal goes: from then on the run is
  // done and the point stands. A point that cannot be written (a full disk)
  // costs the undo of this run, not the run.
  if (!point || !folder_.is_open() || !write_whole(folder_, POINT_TEMPORARY_NAME, POINT_NAME, journal_bytes(done_))) {
    // Windows removes no directory that is held open.
    folder_.close();
    return drop_folder(*tree_, *game_folder, folder_name_);
  }
  if (!folder_.remove_file(JOURNAL_NAME) || !folder_.sync()) return false;
  folder_.close();
  std::vector<std::string> points = restore_points(*game_folder);
  while (points.size() > RESTORE_POINTS_KEPT) {
    remove_folder(*tree_, *game_folder, points.front());
    points.erase(points.begin());
  }
  return true;
}

Journal* active_journal() { return g_active; }

bool end_journal_step(bool ok) { return g_active != nullptr ? g_active->end_step(ok) : ok; }

bool finish_journal() { return g_active == nullptr || g_active->finish(); }

namespace {

std::vector<JournalRecord> records_of(const std::vector<std::uint8_t>& data) {
  std::vector<JournalRecord> records;
  if (data.size() < JOURNAL_MAGIC.size() || !std::equal(JOURNAL_MAGIC.begin(), JOURNAL_MAGIC.end(), data.begin())) {
    return records;
  }
  RecordReader reader(data);
  JournalRecord record;
  while (reader.next(record)) records.push_back(record);
  return records;
}

// The records of the file `name` of a run folder (never read through a link).
std::vector<JournalRecord> read_records(const Directory& folder, std::string_view name) {
  return records_of(whole_file(folder.open_file(name, "rb")));
}

}  // namespace

std::vector<JournalRecord> read_journal(std::string_view native_journal_path) {
  return records_of(whole_file(File::open_native(native_journal_path, "rb")));
}

bool restore_interrupted_install(PinnedTree& tree, const SaveFileRule& save_rule) {
  const Directory* game_folder = tree.journal_folder(/*make=*/false);
  if (game_folder == nullptr) return true;
  bool ok = true;
  const std::vector<std::string> names = run_folders(*game_folder);
  // Newest first, should there ever be more than one.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    Directory folder = Directory::open_at(*game_folder, *it);
    if (!folder.is_open()) continue;
    const bool has_point = folder.kind(POINT_NAME) != EntryKind::NONE;
    const bool has_undo = folder.kind(UNDO_NAME) != EntryKind::NONE;
    const bool interrupted_install = folder.kind(JOURNAL_NAME) != EntryKind::NONE;
    const bool interrupted_undo = !interrupted_install && has_undo && has_point;
    if (!interrupted_install && !interrupted_undo) {
      // A restore point stays; anything else is what a run left while it
      // dropped its folder.
      folder.close();
      if (!has_point || has_undo) remove_folder(tree, *game_folder, *it);
      continue;
    }
    console_print("Restoring an Interrupted Install");
    bool restored = false;
    if (interrupted_install) {
      const std::vector<JournalRecord> records = read_records(folder, JOURNAL_NAME);
      print_progress();
      restored = take_back_all(records, 0, tree, folder);
      print_progress();
      folder.close();
      restored = restored && drop_folder(tree, *game_folder, *it);
    } else {
      // An undo that was cut short goes on where it stopped.
      const std::vector<JournalRecord> records = read_records(folder, POINT_NAME);
      std::vector<std::string> chosen;
      for (const JournalRecord& record : read_records(folder, UNDO_NAME)) chosen.push_back(record.path);
      print_progress();
      restored = finish_undo(tree, folder, files_of(records), chosen, save_rule, nullptr);
      print_progress();
      folder.close();
      if (restored) remove_folder(tree, *game_folder, *it);
    }
    print_progress();
    if (!restored) {
      print_error(1);
      ok = false;
      break;
    }
    print_done(1);
    console_print("\n");
  }
  return ok;
}

int undo_last_install(PinnedTree& tree, const SaveFileRule& save_rule) {
  const Directory* game_folder = tree.journal_folder(/*make=*/false);
  const std::vector<std::string> points = game_folder != nullptr ? restore_points(*game_folder) : std::vector<std::string>();
  Directory folder = points.empty() ? Directory() : Directory::open_at(*game_folder, points.back());
  if (!folder.is_open()) {
    console_print("Nothing To Undo!\n");
    return 1;
  }
  const std::vector<JournalRecord> records = read_records(folder, POINT_NAME);
  const std::vector<PointFile> files = files_of(records);
  console_print("Undoing Last Install\n");

  // Which files are still as the install left them; only those go back.
  std::vector<FileState> states;
  std::vector<std::string> chosen;
  for (const PointFile& file : files) {
    states.push_back(state_of(file, tree, save_rule));
    if (states.back() == FileState::AS_LEFT) chosen.push_back(file.path);
  }
  // The choice is on disk before the first file goes back, so that an undo
  // cut short is finished at the next start.
  const bool listed = write_whole(folder, UNDO_TEMPORARY_NAME, UNDO_NAME, undo_list_bytes(chosen));

  bool ok = listed;
  bool chosen_back = listed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PointFile& file = files[i];
    console_print("  ");
    console_print(file_name_of(file.path));
    print_progress();
    if (states[i] == FileState::CHANGED) {
      console_print("Changed Since Install!\n");
      ok = false;
      continue;
    }
    print_progress();
    const bool back = listed && states[i] == FileState::AS_LEFT && put_back(file, tree, folder, save_rule);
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
  // undo list, and the next start finishes the undo.
  if (chosen_back) {
    folder.close();
    remove_folder(tree, *game_folder, points.back());
  }
  console_print(ok ? "\nThe Last Install Has Been Undone!\n" : "\nFailed to Undo all of the Game Files!\n");
  return ok ? 0 : 1;
}

}  // namespace ixtrove
