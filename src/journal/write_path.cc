#include "journal/write_path.h"

#include <algorithm>
#include <cerrno>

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

// One file's part of a commit: its writes, and the records that go first.
struct Prepared {
  std::vector<Range> writes;
  std::vector<std::vector<std::uint8_t>> bytes;
};

}  // namespace

GamePlace::GamePlace(const InstallContext& context, std::string_view dos_path) : journal_(context.journal) {
  if (context.tree != nullptr) {
    tree_ = context.tree;
    place_ = tree_->place_of_game_path(dos_path);
    if (place_.relative.empty()) dos_path_ = dos_path;
    return;
  }
  dos_path_ = dos_path;
  const std::string native = native_path(dos_path);
  const std::size_t separator = native.find_last_of("/\\");
  const std::string directory = separator == std::string::npos ? "." : native.substr(0, separator == 0 ? 1 : separator);
  own_ = Directory::open_path(directory);
  if (!own_.is_open()) return;
  place_.folder = &own_;
  place_.name = native.substr(separator == std::string::npos ? 0 : separator + 1);
}

namespace {
// The failure of a call on a place the write path cannot reach (a folder
// that is missing or a link, a path outside the game directory).
Status unreachable(const GamePlace& place, Operation operation) { return failure(operation, ENOENT, place.shown()); }
}  // namespace

File open_game_file(const InstallContext& context, std::string_view dos_path, const char* mode, bool buffered) {
  const GamePlace place(context, dos_path);
  if (!place) return File::failed(unreachable(place, Operation::OPEN));
  return place.folder().open_file(place.name(), mode, buffered);
}

bool game_file_ready(const InstallContext& context, std::string_view dos_path) {
  const GamePlace place(context, dos_path);
  return place && file_ready_at(place.folder(), place.name(), /*say_link=*/false);
}

Status make_game_file_writable(const InstallContext& context, std::string_view dos_path) {
  const GamePlace place(context, dos_path);
  if (!place) return unreachable(place, Operation::MAKE_WRITABLE);
  return place.named_here(place.folder().make_writable(place.name()));
}

Status PlacedWrites::open(const InstallContext& context, std::string_view dos_path, bool update) {
  (void)close();
  const GamePlace place(context, dos_path);
  if (!place) return unreachable(place, Operation::OPEN);
  journal_ = place.journal();
  relative_ = place.relative();
  shown_ = place.shown();
  if (place.in_run()) {
    bool writable = false;
    Status why;
    file_ = place.held(&writable, &why);
    if (file_ == nullptr) return why.ok() ? failure(Operation::OPEN, ENOENT, shown_) : named(std::move(why), shown_);
    if (update && !writable) {
      file_ = nullptr;
      return why.ok() || why.error == 0 ? failure(Operation::OPEN, EACCES, shown_) : failure(Operation::OPEN, why.error, shown_);
    }
  } else {
    own_ = place.folder().open_file(place.name(), update ? "rb+" : "rb", /*buffered=*/false);
    if (!own_) return place.named_here(own_.open_status());
    file_ = &own_;
  }
  return {};
}

void PlacedWrites::put(std::uint32_t offset, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  puts_.push_back(Put{offset, std::vector<std::uint8_t>(data, data + size)});
}

Status PlacedWrites::read(std::uint32_t offset, std::uint8_t* data, std::size_t size) {
  if (file_ == nullptr) return failure(Operation::READ, EBADF, shown_);
  if (puts_.empty()) {
    Status status = file_->read_at(offset, data, size);
    return status ? status : named(std::move(status), shown_);
  }
  std::vector<std::uint8_t> bytes(size);
  if (Status status = file_->read_at(offset, bytes.data(), size); !status) return named(std::move(status), shown_);
  lay_over(puts_, offset, bytes);
  std::copy(bytes.begin(), bytes.end(), data);
  return {};
}

std::int64_t PlacedWrites::size() { return file_ != nullptr ? file_->size() : -1; }

Status PlacedWrites::close() {
  puts_.clear();
  file_ = nullptr;
  journal_ = nullptr;
  relative_.clear();
  // A held file stays open for the run.
  Status closed = own_.close();
  if (!closed) closed = named(std::move(closed), shown_);
  shown_.clear();
  return closed;
}

Status commit_places(PlacedWrites& first, PlacedWrites* second) {
  PlacedWrites* files[2] = {&first, second};
  Journal* journal = first.journal_ != nullptr ? first.journal_ : second != nullptr ? second->journal_ : nullptr;
  std::vector<JournalRecord> records;
  Prepared prepared[2];
  for (int f = 0; f < 2; ++f) {
    PlacedWrites* file = files[f];
    if (file == nullptr || file->puts_.empty()) continue;
    if (file->file_ == nullptr) return failure(Operation::WRITE, EBADF, file->shown_);
    File& open = *file->file_;
    const std::int64_t length = open.size();
    Prepared& part = prepared[f];
    part.writes = covered_ranges(file->puts_, NEARBY_GAP);
    if (length < 0) return failure(Operation::SEEK, EIO, file->shown_);
    // A write past the end would stretch the file: it is not the file the
    // step knows.
    if (part.writes.back().end > static_cast<std::uint64_t>(length)) return failure(Operation::CHECK, 0, file->shown_);
    for (const Range& write : part.writes) {
      std::vector<std::uint8_t> bytes(write.end - write.begin);
      if (Status read = open.read_at(write.begin, bytes.data(), bytes.size()); !read) {
        return named(std::move(read), file->shown_);
      }
      part.bytes.push_back(bytes);
    }
    if (journal != nullptr) {
      const std::string& path = file->relative_;
      if (path.empty()) return failure(Operation::CHECK, 0, file->shown_);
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
  if (journal != nullptr && !records.empty()) {
    if (Status recorded = journal->record(records); !recorded) return recorded;
  }
  for (int f = 0; f < 2; ++f) {
    PlacedWrites* file = files[f];
    if (file == nullptr || file->puts_.empty()) continue;
    const Prepared& part = prepared[f];
    for (std::size_t w = 0; w < part.writes.size(); ++w) {
      Status written = file->file_->write_at(part.writes[w].begin, part.bytes[w].data(), part.bytes[w].size());
      if (!written) return named(std::move(written), file->shown_);
    }
    if (Status synced = file->file_->sync(); !synced) return named(std::move(synced), file->shown_);
    file->puts_.clear();
  }
  return {};
}

void TemporaryFile::Watch::wrote(const void* data, std::size_t size) {
  digest_.update(data, size);
  size_ += size;
  synced_ = false;
}

TemporaryFile::TemporaryFile(const InstallContext& context, std::string_view dos_path, bool buffered)
    : place_(context, dos_path) {
  if (!place_) {
    status_ = unreachable(place_, Operation::CREATE);
    return;
  }
  if (Journal* journal = place_.journal()) {
    if (place_.relative().empty()) {
      status_ = failure(Operation::CHECK, 0, place_.shown());
      return;
    }
    if (status_ = journal->record_temporary(place_.relative()); !status_) return;
  }
  const Directory& folder = place_.folder();
  // A stale file or link goes (a link itself, never what it points at).
  const EntryKind kind = folder.kind(place_.name());
  if (kind == EntryKind::DIRECTORY) {
    status_ = failure(Operation::CREATE, EISDIR, place_.shown());
    return;
  }
  if (kind != EntryKind::NONE) {
    if (status_ = place_.named_here(folder.remove_file(place_.name())); !status_) return;
  }
  file_ = folder.create_file(place_.name(), buffered);
  if (!file_) {
    status_ = place_.named_here(file_.open_status());
    return;
  }
  // Its bytes are digested as they go out and synced when it is closed, so
  // that putting it in place need not read it back.
  file_.watch(&watch_, /*sync_on_close=*/true);
}

TemporaryFile::~TemporaryFile() {
  // Not put in place: the file goes (its step's take-back, when there is a
  // journal, finds it gone).
  const bool made = file_.is_open() || status_.ok();
  (void)file_.close();
  if (made && place_ && !renamed_) (void)place_.folder().remove_file(place_.name());
}

Status TemporaryFile::close() { return place_.named_here(file_.close()); }

Status TemporaryFile::commit(std::string_view target_dos_path) {
  if (!status_) return status_;
  if (Status closed = close(); !closed) return closed;
  // An existing target keeps its name as the directory spells it.
  const GamePlace target(InstallContext{place_.tree(), place_.journal()}, target_dos_path);
  if (!target) return unreachable(target, Operation::RENAME);
  const EntryKind kind = target.folder().kind(target.name());
  const bool target_exists = kind != EntryKind::NONE;
  if (kind == EntryKind::DIRECTORY) return failure(Operation::RENAME, EISDIR, target.shown());
  const Directory& folder = place_.folder();
  // The data must be on disk before the rename makes it visible (the close
  // has synced it unless it was written otherwise than through File::write).
  if (!watch_.is_synced()) {
    File written = folder.open_file(place_.name(), "rb+", /*buffered=*/false);
    if (!written) return place_.named_here(written.open_status());
    Status synced = written.sync();
    Status closed = written.close();
    if (!synced) return place_.named_here(std::move(synced));
    if (!closed) return place_.named_here(std::move(closed));
  }
  if (Journal* journal = place_.journal()) {
    JournalRecord record;
    record.path = target.relative();
    // What the install puts in place, so that an undo can tell whether the
    // file is still as it left it.
    if (record.path.empty()) return failure(Operation::CHECK, 0, target.shown());
    if (watch_.followed()) {
      record.new_size = watch_.size();
      record.new_digest = watch_.digest();
    } else if (!fingerprint_file(folder.open_file(place_.name(), "rb", /*buffered=*/false), record.new_size,
                                 record.new_digest)) {
      return failure(Operation::READ, EIO, place_.shown());
    }
    if (target_exists) {
      record.kind = RecordKind::ASIDE;
      record.aside = journal->next_aside_name();
      const std::string aside = record.aside;
      if (Status recorded = journal->record(std::move(record)); !recorded) return recorded;
      // The old file gets its name in the run folder as a second name, and
      // keeps its own until the new file replaces it: a power cut that keeps
      // one folder's changes and loses the other's never loses it. Where
      // there are no hard links it is moved.
      if (!link_entry(target.folder(), target.name(), journal->run_folder(), aside)) {
        if (Status moved = rename_entry(target.folder(), target.name(), journal->run_folder(), aside); !moved) {
          return target.named_here(std::move(moved));
        }
      }
      // The old file's new name is on disk before its old name goes to the
      // new file, so that no order the disk keeps the changes in loses it.
      if (Status synced = journal->run_folder().sync(); !synced) return synced;
    } else {
      record.kind = RecordKind::CREATED;
      if (Status recorded = journal->record(std::move(record)); !recorded) return recorded;
    }
  }
  if (Status renamed = rename_entry(folder, place_.name(), target.folder(), target.name()); !renamed) {
    return place_.named_here(std::move(renamed));
  }
  renamed_ = true;
  return target.named_here(target.folder().sync());
}

}  // namespace ixtrove
