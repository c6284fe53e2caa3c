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

std::string_view parent_of(std::string_view native) {
  std::size_t separator = native.find_last_of("/\\");
  if (separator == std::string_view::npos) return ".";
  if (separator == 0) return native.substr(0, 1);
  return native.substr(0, separator);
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
// native path (a run has one or two at a time). The path it was made under
// resolves to the same native one while the path cache stands as it did.
struct WatchedTemporary {
  std::string native;
  std::shared_ptr<TemporaryWatch> watch;
  std::string dos;
  std::uint64_t generation = 0;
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

}  // namespace

bool PlacedWrites::open(std::string_view dos_path) {
  native_ = native_path(dos_path);
  puts_.clear();
  file_ = File::open_native(native_, "rb+", /*buffered=*/false);
  return file_.is_open();
}

void PlacedWrites::put(std::uint32_t offset, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  puts_.push_back(Put{offset, std::vector<std::uint8_t>(data, data + size)});
}

bool PlacedWrites::read(std::uint32_t offset, std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  if (!file_.read_at(offset, bytes.data(), size)) return false;
  lay_over(puts_, offset, bytes);
  std::copy(bytes.begin(), bytes.end(), data);
  return true;
}

std::int64_t PlacedWrites::size() { return file_.size(); }

bool PlacedWrites::close() {
  puts_.clear();
  return file_.close();
}

bool commit_places(PlacedWrites& first, PlacedWrites* second) {
  PlacedWrites* files[2] = {&first, second};
  Journal* journal = active_journal();
  std::vector<JournalRecord> records;
  Prepared prepared[2];
  for (int f = 0; f < 2; ++f) {
    PlacedWrites* file = files[f];
    if (file == nullptr || file->puts_.empty()) continue;
    if (!file->file_) return false;
    const std::int64_t length = file->file_.size();
    Prepared& part = prepared[f];
    part.writes = covered_ranges(file->puts_, NEARBY_GAP);
    if (length < 0 || part.writes.back().end > static_cast<std::uint64_t>(length)) return false;
    for (const Range& write : part.writes) {
      std::vector<std::uint8_t> bytes(write.end - write.begin);
      if (!file->file_.read_at(write.begin, bytes.data(), bytes.size())) return false;
      part.bytes.push_back(bytes);
    }
    if (journal != nullptr) {
      const std::string path = journal->relative(file->native_);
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
      if (!file->file_.write_at(part.writes[w].begin, part.bytes[w].data(), part.bytes[w].size())) return false;
    }
    if (!file->file_.sync()) return false;
    file->puts_.clear();
  }
  return true;
}

File create_temporary(std::string_view dos_path, bool buffered) {
  std::string native = native_path(dos_path);
  if (Journal* journal = active_journal()) {
    const std::string path = journal->relative(native);
    if (path.empty() || !journal->record_temporary(path)) return File();
  }
  std::shared_ptr<TemporaryWatch> stale = take_watch(native);
  let_go(stale);
  if (native_entry_exists(native) && !remove_native_file(native)) return File();
  File file = File::create_new_native(native, buffered);
  if (file) {
    // Its bytes are digested as they go out and synced when it is closed,
    // so that putting it in place need not read it back.
    std::shared_ptr<TemporaryWatch> watch = fresh_watch();
    file.watch(watch, /*sync_on_close=*/true);
    temporary_watches().push_back(
        {std::move(native), std::move(watch), std::string(dos_path), path_cache_generation()});
  }
  return file;
}

// The native path of a temporary file: the one it was made under when
// nothing the path cache knows has changed since.
std::string temporary_native_path(std::string_view dos_path) {
  const std::uint64_t generation = path_cache_generation();
  if (generation != 0) {
    for (const WatchedTemporary& entry : temporary_watches()) {
      if (entry.generation == generation && entry.dos == dos_path) return entry.native;
    }
  }
  return native_path(dos_path);
}

bool replace_with_temporary(std::string_view temporary_dos_path, std::string_view target_dos_path) {
  const std::string temporary = temporary_native_path(temporary_dos_path);
  // An existing target keeps its name as the directory spells it.
  const std::string target = native_stored_name(native_path(target_dos_path));
  struct Taken {
    std::shared_ptr<TemporaryWatch> watch;
    ~Taken() { let_go(watch); }
  } taken{take_watch(temporary)};
  const TemporaryWatch* watch = taken.watch.get();
  const bool target_exists = native_entry_exists(target);
  if (target_exists && native_is_directory(target)) return false;
  // The data must be on disk before the rename makes it visible (the close
  // of a file from create_temporary has synced it).
  if ((!watch || !watch->is_synced()) && !sync_native_file(temporary)) return false;
  Journal* journal = active_journal();
  if (journal != nullptr) {
    JournalRecord record;
    record.path = journal->relative(target);
    // What the install puts in place, so that an undo can tell whether the
    // file is still as it left it.
    if (record.path.empty()) return false;
    if (watch && watch->followed()) {
      record.new_size = watch->size();
      record.new_digest = watch->digest();
    } else if (!fingerprint_file(temporary, record.new_size, record.new_digest)) {
      return false;
    }
    if (target_exists) {
      record.kind = RecordKind::ASIDE;
      record.aside = journal->next_aside_name();
      std::string aside = journal->folder_path();
      aside += '/';
      aside += record.aside;
      if (!journal->record(std::move(record))) return false;
      if (!replace_native_file(target, aside)) return false;
      // The old file's new name is on disk before its old name goes to the
      // new file, so that no order the disk keeps the two renames in loses it.
      if (!sync_native_directory(journal->folder_path())) return false;
    } else {
      record.kind = RecordKind::CREATED;
      if (!journal->record(std::move(record))) return false;
    }
  }
  if (!replace_native_file(temporary, target)) return false;
  return sync_native_directory(parent_of(target));
}

}  // namespace ixtrove
