#include "journal/write_path.h"

#include <algorithm>
#include <memory>

#include "base/xxh3.h"
#include "journal/journal.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

// Places closer than this are written in one positioned write, the unchanged
// bytes between them with it.
constexpr std::uint64_t NEARBY_GAP = 4096;

struct Range {
  std::uint64_t begin;
  std::uint64_t end;
};

// The runs of bytes that `puts` cover, in file order, touching runs joined.
template <typename Puts>
std::vector<Range> covered_ranges(const Puts& puts, std::uint64_t gap) {
  std::vector<Range> ranges;
  for (const auto& put : puts) ranges.push_back({put.offset, put.offset + put.bytes.size()});
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::vector<Range> joined;
  for (const Range& range : ranges) {
    if (!joined.empty() && range.begin <= joined.back().end + gap) {
      joined.back().end = std::max(joined.back().end, range.end);
    } else {
      joined.push_back(range);
    }
  }
  return joined;
}

// Lays the held writes, in the order they were made, over `bytes`, which
// hold the file from `begin` on.
template <typename Puts>
void lay_over(const Puts& puts, std::uint64_t begin, std::vector<std::uint8_t>& bytes) {
  const std::uint64_t end = begin + bytes.size();
  for (const auto& put : puts) {
    const std::uint64_t from = std::max<std::uint64_t>(put.offset, begin);
    const std::uint64_t to = std::min<std::uint64_t>(put.offset + put.bytes.size(), end);
    for (std::uint64_t at = from; at < to; ++at) bytes[at - begin] = put.bytes[at - put.offset];
  }
}

// What a temporary file got while it was written: the length and digest of
// its bytes, followed as they went out, and whether they were synced since.
class TemporaryWatch : public WriteWatch {
 public:
  void wrote(const void* data, std::size_t size) override {
    digest_.update(data, size);
    size_ += size;
    synced_ = false;
  }
  void lost() override { followed_ = false; }
  void synced() override { synced_ = true; }

  bool followed() const { return followed_; }
  bool is_synced() const { return followed_ && synced_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t digest() const { return digest_.value(); }

 private:
  Digest digest_;
  std::uint64_t size_ = 0;
  bool followed_ = true;
  bool synced_ = false;
};

// The watches of the temporary files made and not yet put in place, by
// native path (a run has one or two at a time).
struct WatchedTemporary {
  std::string native;
  std::shared_ptr<TemporaryWatch> watch;
};

std::vector<WatchedTemporary>& temporary_watches() {
  static std::vector<WatchedTemporary> watches;
  return watches;
}

std::vector<WatchedTemporary>::iterator find_watch(std::string_view native) {
  std::vector<WatchedTemporary>& watches = temporary_watches();
  return std::find_if(watches.begin(), watches.end(),
                      [native](const WatchedTemporary& entry) { return entry.native == native; });
}

// A watch no file holds any more, kept for the next temporary file.
std::shared_ptr<TemporaryWatch>& spare_watch() {
  static std::shared_ptr<TemporaryWatch> spare;
  return spare;
}

std::shared_ptr<TemporaryWatch> fresh_watch() {
  std::shared_ptr<TemporaryWatch> watch = std::move(spare_watch());
  if (!watch) return std::make_shared<TemporaryWatch>();
  *watch = TemporaryWatch();
  return watch;
}

// Keeps `watch` for the next temporary file once nothing else holds it.
void let_go(std::shared_ptr<TemporaryWatch>& watch) {
  if (watch && watch.use_count() == 1) spare_watch() = std::move(watch);
  watch.reset();
}

// Lets go of the watch of `native`, and hands it over when there was one.
std::shared_ptr<TemporaryWatch> take_watch(std::string_view native) {
  std::shared_ptr<TemporaryWatch> watch;
  auto found = find_watch(native);
  if (found == temporary_watches().end()) return watch;
  watch = std::move(found->watch);
  temporary_watches().erase(found);
  return watch;
}

// One file's part of a commit: its writes, and the records that go first.
struct Prepared {
  std::vector<Range> writes;
  std::vector<std::vector<std::uint8_t>> bytes;
};

// Where a game file named by a DOS path is reached: during a run through
// the folders the active journal's tree holds (its name as the folder spells
// it, its path as the records keep it); with no journal (a tool, or a test
// of one worker) through its folder, opened for the call. Either way the
// file itself is never reached through a link.
class Target {
 public:
  explicit Target(std::string_view dos_path) {
    if (Journal* journal = active_journal()) {
      tree_ = &journal->tree();
      place_ = tree_->place_of_game_path(dos_path);
      return;
    }
    const std::string native = native_path(dos_path);
    const std::size_t separator = native.find_last_of("/\\");
    const std::string directory =
        separator == std::string::npos ? "." : native.substr(0, separator == 0 ? 1 : separator);
    own_ = Directory::open_path(directory);
    if (!own_.is_open()) return;
    place_.folder = &own_;
    place_.name = native.substr(separator == std::string::npos ? 0 : separator + 1);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  explicit operator bool() const { return static_cast<bool>(place_); }
  const Directory& folder() const { return *place_.folder; }
  const std::string& name() const { return place_.name; }
  // The path the records keep; empty with no journal.
  const std::string& relative() const { return place_.relative; }
  std::string native() const { return place_.folder->path_of(place_.name); }
  // The run's held file, for a file written in place during a run.
  File* held(bool* writable) const { return tree_ != nullptr ? tree_->held_file(place_, writable) : nullptr; }
  bool in_run() const { return tree_ != nullptr; }

 private:
  Directory own_;
  PinnedTree* tree_ = nullptr;
  PinnedTree::Place place_;
};

}  // namespace

File open_game_file(std::string_view dos_path, const char* mode, bool buffered) {
  const Target target(dos_path);
  return target ? target.folder().open_file(target.name(), mode, buffered) : File();
}

bool game_file_ready(std::string_view dos_path) {
  const Target target(dos_path);
  return target && file_ready_at(target.folder(), target.name(), /*say_link=*/false);
}

bool make_game_file_writable(std::string_view dos_path) {
  const Target target(dos_path);
  return target && target.folder().make_writable(target.name());
}

bool PlacedWrites::open(std::string_view dos_path, bool update) {
  close();
  const Target target(dos_path);
  if (!target) return false;
  relative_ = target.relative();
  if (target.in_run()) {
    bool writable = false;
    file_ = target.held(&writable);
    if (update && !writable) file_ = nullptr;
  } else {
    own_ = target.folder().open_file(target.name(), update ? "rb+" : "rb", /*buffered=*/false);
    if (own_) file_ = &own_;
  }
  return file_ != nullptr;
}

void PlacedWrites::put(std::uint32_t offset, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  puts_.push_back(Put{offset, std::vector<std::uint8_t>(data, data + size)});
}

bool PlacedWrites::read(std::uint32_t offset, std::uint8_t* data, std::size_t size) {
  if (file_ == nullptr) return false;
  if (puts_.empty()) return file_->read_at(offset, data, size);
  std::vector<std::uint8_t> bytes(size);
  if (!file_->read_at(offset, bytes.data(), size)) return false;
  lay_over(puts_, offset, bytes);
  std::copy(bytes.begin(), bytes.end(), data);
  return true;
}

std::int64_t PlacedWrites::size() { return file_ != nullptr ? file_->size() : -1; }

bool PlacedWrites::close() {
  puts_.clear();
  file_ = nullptr;
  relative_.clear();
  // A held file stays open for the run.
  return own_.close();
}

bool commit_places(PlacedWrites& first, PlacedWrites* second) {
  PlacedWrites* files[2] = {&first, second};
  Journal* journal = active_journal();
  std::vector<JournalRecord> records;
  Prepared prepared[2];
  for (int f = 0; f < 2; ++f) {
    PlacedWrites* file = files[f];
    if (file == nullptr || file->puts_.empty()) continue;
    if (file->file_ == nullptr) return false;
    File& open = *file->file_;
    const std::int64_t length = open.size();
    Prepared& part = prepared[f];
    part.writes = covered_ranges(file->puts_, NEARBY_GAP);
    if (length < 0 || part.writes.back().end > static_cast<std::uint64_t>(length)) return false;
    for (const Range& write : part.writes) {
      std::vector<std::uint8_t> bytes(write.end - write.begin);
      if (!open.read_at(write.begin, bytes.data(), bytes.size())) return false;
      part.bytes.push_back(bytes);
    }
    if (journal != nullptr) {
      const std::string& path = file->relative_;
      if (path.empty()) return false;
      // The journal keeps exactly the bytes written, not the gaps between.
      std::size_t w = 0;
      for (const Range& exact : covered_ranges(file->puts_, 0)) {
        while (part.writes[w].end < exact.end) ++w;
        const auto from = static_cast<std::ptrdiff_t>(exact.begin - part.writes[w].begin);
        const auto to = static_cast<std::ptrdiff_t>(exact.end - part.writes[w].begin);
        JournalRecord record;
        record.kind = RecordKind::RANGE;
        record.path = path;
        record.offset = static_cast<std::uint32_t>(exact.begin);
        record.old_bytes.assign(part.bytes[w].begin() + from, part.bytes[w].begin() + to);
        std::vector<std::uint8_t> laid = record.old_bytes;
        lay_over(file->puts_, exact.begin, laid);
        record.new_bytes = std::move(laid);
        records.push_back(std::move(record));
      }
    }
    for (std::size_t w = 0; w < part.writes.size(); ++w) lay_over(file->puts_, part.writes[w].begin, part.bytes[w]);
  }
  if (journal != nullptr && !records.empty() && !journal->record(records)) return false;
  for (int f = 0; f < 2; ++f) {
    PlacedWrites* file = files[f];
    if (file == nullptr || file->puts_.empty()) continue;
    const Prepared& part = prepared[f];
    for (std::size_t w = 0; w < part.writes.size(); ++w) {
      if (!file->file_->write_at(part.writes[w].begin, part.bytes[w].data(), part.bytes[w].size())) return false;
    }
    if (!file->file_->sync()) return false;
    file->puts_.clear();
  }
  return true;
}

File create_temporary(std::string_view dos_path, bool buffered) {
  const Target target(dos_path);
  if (!target) return File();
  if (Journal* journal = active_journal()) {
    if (target.relative().empty() || !journal->record_temporary(target.relative())) return File();
  }
  const Directory& folder = target.folder();
  std::string native = target.native();
  std::shared_ptr<TemporaryWatch> stale = take_watch(native);
  let_go(stale);
  // A stale file or link goes (a link itself, never what it points at).
  const EntryKind kind = folder.kind(target.name());
  if (kind == EntryKind::DIRECTORY || (kind != EntryKind::NONE && !folder.remove_file(target.name()))) return File();
  File file = folder.create_file(target.name(), buffered);
  if (file) {
    // Its bytes are digested as they go out and synced when it is closed,
    // so that putting it in place need not read it back.
    std::shared_ptr<TemporaryWatch> watch = fresh_watch();
    file.watch(watch, /*sync_on_close=*/true);
    temporary_watches().push_back({std::move(native), std::move(watch)});
  }
  return file;
}

bool replace_with_temporary(std::string_view temporary_dos_path, std::string_view target_dos_path) {
  const Target temporary(temporary_dos_path);
  // An existing target keeps its name as the directory spells it.
  const Target target(target_dos_path);
  if (!temporary || !target) return false;
  struct Taken {
    std::shared_ptr<TemporaryWatch> watch;
    ~Taken() { let_go(watch); }
  } taken{take_watch(temporary.native())};
  const TemporaryWatch* watch = taken.watch.get();
  const EntryKind kind = target.folder().kind(target.name());
  const bool target_exists = kind != EntryKind::NONE;
  if (kind == EntryKind::DIRECTORY) return false;
  // The data must be on disk before the rename makes it visible (the close
  // of a file from create_temporary has synced it).
  if (!watch || !watch->is_synced()) {
    File written = temporary.folder().open_file(temporary.name(), "rb+", /*buffered=*/false);
    const bool synced = written && written.sync();
    if (!written.close() || !synced) return false;
  }
  Journal* journal = active_journal();
  if (journal != nullptr) {
    JournalRecord record;
    record.path = target.relative();
    // What the install puts in place, so that an undo can tell whether the
    // file is still as it left it.
    if (record.path.empty()) return false;
    if (watch && watch->followed()) {
      record.new_size = watch->size();
      record.new_digest = watch->digest();
    } else if (!fingerprint_file(temporary.folder().open_file(temporary.name(), "rb", /*buffered=*/false),
                                 record.new_size, record.new_digest)) {
      return false;
    }
    if (target_exists) {
      record.kind = RecordKind::ASIDE;
      record.aside = journal->next_aside_name();
      const std::string aside = record.aside;
      if (!journal->record(std::move(record))) return false;
      if (!rename_entry(target.folder(), target.name(), journal->run_folder(), aside)) return false;
      // The old file's new name is on disk before its old name goes to the
      // new file, so that no order the disk keeps the two renames in loses it.
      if (!journal->run_folder().sync()) return false;
    } else {
      record.kind = RecordKind::CREATED;
      if (!journal->record(std::move(record))) return false;
    }
  }
  if (!rename_entry(temporary.folder(), temporary.name(), target.folder(), target.name())) return false;
  return target.folder().sync();
}

}  // namespace ixtrove
