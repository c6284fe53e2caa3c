#include "journal/journal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "package/little_endian.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

constexpr std::string_view JOURNAL_NAME = "JOURNAL.$";
constexpr std::string_view ASIDE_SUFFIX = ".OLD";
// "IXTROVE" and a format number, at the start of every journal file.
constexpr std::array<std::uint8_t, 8> JOURNAL_MAGIC = {'I', 'X', 'T', 'R', 'O', 'V', 'E', 1};
// Kind, body length, body, then a CRC-32 of all three.
constexpr std::size_t RECORD_FRAME = 1 + 4 + 4;

Journal* g_active = nullptr;

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> made{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      made[n] = c;
    }
    return made;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void append_text(std::vector<std::uint8_t>& out, std::string_view text) {
  append_le16(out, static_cast<std::uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

void append_bytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void encode(const JournalRecord& record, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> body;
  append_text(body, record.path);
  if (record.kind == RecordKind::ASIDE) append_text(body, record.aside);
  if (record.kind == RecordKind::RANGE) {
    append_le32(body, record.offset);
    append_le32(body, static_cast<std::uint32_t>(record.old_bytes.size()));
    append_bytes(body, record.old_bytes);
    append_bytes(body, record.new_bytes);
  }
  const std::size_t start = out.size();
  out.push_back(static_cast<std::uint8_t>(record.kind));
  append_le32(out, static_cast<std::uint32_t>(body.size()));
  append_bytes(out, body);
  append_le32(out, crc32(out.data() + start, out.size() - start));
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
      case RecordKind::CREATED:
        break;
      case RecordKind::ASIDE:
        ok = ok && text(record.aside);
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

std::string parent_of(const std::string& native) {
  std::size_t separator = native.find_last_of("/\\");
  if (separator == std::string::npos) return ".";
  if (separator == 0) return native.substr(0, 1);
  return native.substr(0, separator);
}

// The journal's own files have the names it gave them: no case matching.
std::string in_folder(std::string_view native_folder, std::string_view name) {
  std::string path(native_folder);
  path += '/';
  path += name;
  return path;
}

// Takes one record back in the game directory `game_dir`; `folder` is the
// native path of the run's folder. True when the file is as it was before
// the record's change (also when that change never happened).
bool take_back(const JournalRecord& record, std::string_view game_dir, std::string_view folder) {
  std::string dos = std::string(game_dir) + '\\' + record.path;
  std::string path = native_path(dos);
  switch (record.kind) {
    case RecordKind::TEMPORARY:
    case RecordKind::CREATED:
      return !native_entry_exists(path) || (remove_native_file(path) && sync_native_directory(parent_of(path)));
    case RecordKind::RANGE: {
      make_writable(dos);
      File file = File::open_native(path, "rb+", /*buffered=*/false);
      if (!file) return false;
      bool written = file.write_at(record.offset, record.old_bytes.data(), record.old_bytes.size()) && file.sync();
      return file.close() && written;
    }
    case RecordKind::ASIDE: {
      std::string aside = in_folder(folder, record.aside);
      if (!native_entry_exists(aside)) return true;
      return replace_native_file(aside, path) && sync_native_directory(parent_of(path)) &&
             sync_native_directory(folder);
    }
  }
  return false;
}

// Takes records [begin, end) back, newest first; every one is tried.
bool take_back_all(const std::vector<JournalRecord>& records, std::size_t begin, std::string_view game_dir,
                   std::string_view folder) {
  bool ok = true;
  for (std::size_t i = records.size(); i > begin; --i) {
    if (!take_back(records[i - 1], game_dir, folder)) ok = false;
  }
  return ok;
}

std::vector<std::uint8_t> whole_file(std::string_view native) {
  std::vector<std::uint8_t> data;
  File file = File::open_native(native, "rb");
  if (!file) return data;
  std::int64_t size = file.size();
  if (size <= 0) return data;
  data.resize(static_cast<std::size_t>(size));
  data.resize(file.read(data.data(), data.size()));
  return data;
}

bool is_aside_name(std::string_view name) {
  return name.size() > ASIDE_SUFFIX.size() && name.substr(name.size() - ASIDE_SUFFIX.size()) == ASIDE_SUFFIX;
}

// Drops a run's folder: the journal first (the run counts as done from
// then on), then what it moved aside. False when the journal stays.
bool drop_folder(std::string_view folder, std::string_view game_folder) {
  std::string journal = in_folder(folder, JOURNAL_NAME);
  if (native_entry_exists(journal)) {
    if (!remove_native_file(journal) || !sync_native_directory(folder)) return false;
  }
  for (const std::string& name : native_directory_names(folder)) {
    if (is_aside_name(name)) remove_native_file(in_folder(folder, name));
  }
  if (remove_native_directory(folder)) remove_native_directory(game_folder);
  return true;
}

// The run folders in the journal folder, by name ("P0000001").
std::vector<std::string> run_folders(std::string_view game_folder) {
  std::vector<std::string> names;
  for (const std::string& name : native_directory_names(game_folder)) {
    if (name.size() == 8 && (name[0] == 'P' || name[0] == 'p')) names.push_back(name);
  }
  return names;
}

// The game directory's native path as the paths of its files begin with it
// (found through GP2.EXE, whose directory the run has read already).
std::string native_game_directory(const std::string& game_dir) {
  std::string exe = native_path(game_dir + "\\GP2.EXE");
  std::size_t separator = exe.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : exe.substr(0, separator == 0 ? 1 : separator);
}

}  // namespace

Journal::Journal(std::string game_dir)
    : game_dir_(std::move(game_dir)), native_game_dir_(native_game_directory(game_dir_)) {
  g_active = this;
}

Journal::~Journal() {
  finish();
  if (g_active == this) g_active = nullptr;
}

std::string Journal::relative(std::string_view native) const {
  const std::string& base = native_game_dir_;
  if (native.size() <= base.size() || native.substr(0, base.size()) != base) return {};
  std::string_view rest = native.substr(base.size());
  // The root ("/") ends in its separator already.
  const bool base_ends_in_separator = !base.empty() && (base.back() == '/' || base.back() == '\\');
  if (!base_ends_in_separator) {
    if (rest.front() != '/' && rest.front() != '\\') return {};
    rest.remove_prefix(1);
  }
  if (rest.empty()) return {};
  return std::string(rest);
}

std::string Journal::next_aside_name() {
  char name[16];
  std::snprintf(name, sizeof name, "%08u", static_cast<unsigned>(++asides_));
  return std::string(name) + std::string(ASIDE_SUFFIX);
}

bool Journal::start() {
  const std::string game_folder = native_path(game_dir_ + '\\' + std::string(JOURNAL_FOLDER));
  if (!make_native_directory(game_folder)) return false;
  unsigned number = 1;
  for (const std::string& name : run_folders(game_folder)) {
    number = std::max(number, static_cast<unsigned>(std::strtoul(name.c_str() + 1, nullptr, 10)) + 1);
  }
  char name[16];
  std::snprintf(name, sizeof name, "P%07u", number);
  const std::string folder = in_folder(game_folder, name);
  if (!make_native_directory(folder)) return false;
  folder_ = folder;
  file_ = File::create_new_native(in_folder(folder, JOURNAL_NAME), /*buffered=*/false);
  if (!file_) return false;
  // The journal's name must be on disk as surely as its records.
  if (!file_.write_at(0, JOURNAL_MAGIC.data(), JOURNAL_MAGIC.size()) || !file_.sync() ||
      !sync_native_directory(folder) || !sync_native_directory(game_folder) ||
      !sync_native_directory(native_game_dir_.empty() ? "/" : native_game_dir_)) {
    return false;
  }
  end_ = JOURNAL_MAGIC.size();
  return true;
}

bool Journal::record(const std::vector<JournalRecord>& records) {
  if (refuse_ || finished_) return false;
  if (!file_ && (!folder_.empty() || !start())) {
    refuse_ = true;
    return false;
  }
  std::vector<std::uint8_t> bytes;
  for (const JournalRecord& record : records) encode(record, bytes);
  if (!file_.write_at(end_, bytes.data(), bytes.size())) {
    // A record not written whole must not stand in front of later ones.
    if (!file_.resize(static_cast<std::uint32_t>(end_))) refuse_ = true;
    return false;
  }
  end_ += bytes.size();
  // Written records are taken back with their step even when they did not
  // reach the disk: taking back a change that never happened is harmless.
  records_.insert(records_.end(), records.begin(), records.end());
  return file_.sync();
}

bool Journal::end_step(bool ok) {
  if (!ok && !take_back_all(records_, step_start_, game_dir_, folder_)) keep_ = true;
  step_start_ = records_.size();
  return ok;
}

bool Journal::finish() {
  if (finished_) return !keep_;
  finished_ = true;
  if (folder_.empty()) return true;
  // Every record was made durable when it was written.
  file_.close();
  if (keep_) return false;
  return drop_folder(folder_, parent_of(folder_));
}

Journal* active_journal() { return g_active; }

bool end_journal_step(bool ok) { return g_active != nullptr ? g_active->end_step(ok) : ok; }

bool finish_journal() { return g_active == nullptr || g_active->finish(); }

std::vector<JournalRecord> read_journal(std::string_view native_journal_path) {
  std::vector<JournalRecord> records;
  const std::vector<std::uint8_t> data = whole_file(native_journal_path);
  if (data.size() < JOURNAL_MAGIC.size() || !std::equal(JOURNAL_MAGIC.begin(), JOURNAL_MAGIC.end(), data.begin())) {
    return records;
  }
  RecordReader reader(data);
  JournalRecord record;
  while (reader.next(record)) records.push_back(record);
  return records;
}

bool restore_interrupted_install(std::string_view game_dir) {
  const std::string game_folder = native_path(std::string(game_dir) + '\\' + std::string(JOURNAL_FOLDER));
  bool ok = true;
  const std::vector<std::string> names = run_folders(game_folder);
  // Newest first, should there ever be more than one.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string& name = *it;
    const std::string folder = in_folder(game_folder, name);
    const std::string journal = in_folder(folder, JOURNAL_NAME);
    if (!native_entry_exists(journal)) {
      // A run that ended while dropping its journal: it is done.
      drop_folder(folder, game_folder);
      continue;
    }
    console_print("Restoring an Interrupted Install");
    const std::vector<JournalRecord> records = read_journal(journal);
    print_progress();
    bool restored = take_back_all(records, 0, game_dir, folder);
    print_progress();
    restored = restored && drop_folder(folder, game_folder);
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

}  // namespace ixtrove
