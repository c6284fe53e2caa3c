#include "journal/write_path.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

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
  group_ = place.in_run() ? context.group : nullptr;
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
  puts_.push_back(PlacedPut{offset, std::vector<std::uint8_t>(data, data + size)});
}

Status PlacedWrites::read(std::uint32_t offset, std::uint8_t* data, std::size_t size) {
  if (file_ == nullptr) return failure(Operation::READ, EBADF, shown_);
  const bool group_holds = group_ != nullptr && group_->holds_writes_of(file_);
  if (puts_.empty() && !group_holds) {
    Status status = file_->read_at(offset, data, size);
    return status ? status : named(std::move(status), shown_);
  }
  std::vector<std::uint8_t> bytes(size);
  if (Status status = file_->read_at(offset, bytes.data(), size); !status) return named(std::move(status), shown_);
  // What the group holds for the file was written before this file's own.
  if (group_holds) group_->lay_over_held(file_, offset, bytes);
  lay_over(puts_, offset, bytes);
  std::copy(bytes.begin(), bytes.end(), data);
  return {};
}

std::int64_t PlacedWrites::size() { return file_ != nullptr ? file_->size() : -1; }

Status PlacedWrites::close() {
  puts_.clear();
  file_ = nullptr;
  journal_ = nullptr;
  group_ = nullptr;
  relative_.clear();
  // A held file stays open for the run.
  Status closed = own_.close();
  if (!closed) closed = named(std::move(closed), shown_);
  shown_.clear();
  return closed;
}

namespace {

// Whether the held writes stay inside the file: one past its end would
// stretch it, and then it is not the file the step knows.
Status check_places(File& open, const std::string& shown, const std::vector<PlacedPut>& puts) {
  const std::int64_t length = open.size();
  if (length < 0) return failure(Operation::SEEK, EIO, shown);
  const std::vector<Range> writes = covered_ranges(puts, 0);
  if (!writes.empty() && writes.back().end > static_cast<std::uint64_t>(length)) {
    return failure(Operation::CHECK, 0, shown);
  }
  return {};
}

// One file's part of a commit of writes in place: the positioned writes
// (nearby places joined, with the file's bytes between them), and, with a
// journal, a record of the old and new bytes of every range written.
Status prepare_places(File& open, const std::string& relative, const std::string& shown,
                      const std::vector<PlacedPut>& puts, bool journaled, Prepared& part,
                      std::vector<JournalRecord>& records) {
  if (Status inside = check_places(open, shown, puts); !inside) return inside;
  part.writes = covered_ranges(puts, NEARBY_GAP);
  for (const Range& write : part.writes) {
    std::vector<std::uint8_t> bytes(write.end - write.begin);
    if (Status read = open.read_at(write.begin, bytes.data(), bytes.size()); !read) return named(std::move(read), shown);
    part.bytes.push_back(bytes);
  }
  if (journaled) {
    if (relative.empty()) return failure(Operation::CHECK, 0, shown);
    // The journal keeps exactly the bytes written, not the gaps between.
    std::size_t w = 0;
    for (const Range& exact : covered_ranges(puts, 0)) {
      while (part.writes[w].end < exact.end) ++w;
      const auto from = static_cast<std::ptrdiff_t>(exact.begin - part.writes[w].begin);
      const auto to = static_cast<std::ptrdiff_t>(exact.end - part.writes[w].begin);
      JournalRecord record;
      record.kind = RecordKind::RANGE;
      record.path = relative;
      record.offset = static_cast<std::uint32_t>(exact.begin);
      record.old_bytes.assign(part.bytes[w].begin() + from, part.bytes[w].begin() + to);
      std::vector<std::uint8_t> laid = record.old_bytes;
      lay_over(puts, exact.begin, laid);
      record.new_bytes = std::move(laid);
      records.push_back(std::move(record));
    }
  }
  for (std::size_t w = 0; w < part.writes.size(); ++w) lay_over(puts, part.writes[w].begin, part.bytes[w]);
  return {};
}

// The positioned writes of a prepared file (not synced).
Status write_places(File& open, const std::string& shown, const Prepared& part) {
  for (std::size_t w = 0; w < part.writes.size(); ++w) {
    Status written = open.write_at(part.writes[w].begin, part.bytes[w].data(), part.bytes[w].size());
    if (!written) return named(std::move(written), shown);
  }
  return {};
}

}  // namespace

Status commit_places(PlacedWrites& first, PlacedWrites* second) {
  PlacedWrites* files[2] = {&first, second};
  for (PlacedWrites* file : files) {
    if (file != nullptr && !file->puts_.empty() && file->file_ == nullptr) {
      return failure(Operation::WRITE, EBADF, file->shown_);
    }
  }
  ChangeGroup* group = first.group_ != nullptr ? first.group_ : second != nullptr ? second->group_ : nullptr;
  if (group != nullptr) {
    // Both files are checked before either hands its writes over.
    for (PlacedWrites* file : files) {
      if (file == nullptr || file->puts_.empty()) continue;
      if (Status inside = check_places(*file->file_, file->shown_, file->puts_); !inside) return inside;
    }
    for (PlacedWrites* file : files) {
      if (file != nullptr && !file->puts_.empty()) group->hand_over(file->file_, file->relative_, file->shown_, file->puts_);
    }
    return {};
  }
  Journal* journal = first.journal_ != nullptr ? first.journal_ : second != nullptr ? second->journal_ : nullptr;
  std::vector<JournalRecord> records;
  Prepared prepared[2];
  for (int f = 0; f < 2; ++f) {
    PlacedWrites* file = files[f];
    if (file == nullptr || file->puts_.empty()) continue;
    Status ready = prepare_places(*file->file_, file->relative_, file->shown_, file->puts_, journal != nullptr,
                                  prepared[f], records);
    if (!ready) return ready;
  }
  if (journal != nullptr && !records.empty()) {
    if (Status recorded = journal->record(records); !recorded) return recorded;
  }
  for (int f = 0; f < 2; ++f) {
    PlacedWrites* file = files[f];
    if (file == nullptr || file->puts_.empty()) continue;
    if (Status written = write_places(*file->file_, file->shown_, prepared[f]); !written) return written;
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
    : group_(context.tree != nullptr ? context.group : nullptr),
      place_(context, group_ != nullptr ? group_->next_temporary(dos_path) : std::string(dos_path)) {
  if (!place_) {
    status_ = unreachable(place_, Operation::CREATE);
    return;
  }
  if (Journal* journal = place_.journal()) {
    if (place_.relative().empty()) {
      status_ = failure(Operation::CHECK, 0, place_.shown());
      return;
    }
    // A group's temporary files need no record: the group removes those it
    // does not put in place, and the restore of a killed run every file of
    // a temporary name. The journal is on disk before the first is made.
    status_ = group_ != nullptr ? journal->ready() : journal->record_temporary(place_.relative());
    if (!status_) return;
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
  // that putting it in place need not read it back. A group's files are
  // synced together when it commits.
  file_.watch(&watch_, /*sync_on_close=*/group_ == nullptr);
}

TemporaryFile::~TemporaryFile() {
  // Not put in place: the file goes (its step's take-back, when there is a
  // journal, finds it gone).
  const bool made = file_.is_open() || status_.ok();
  (void)file_.close();
  if (made && place_ && !renamed_) (void)place_.folder().remove_file(place_.name());
}

Status TemporaryFile::close() {
  if (group_ != nullptr) return place_.named_here(file_.flush());
  return place_.named_here(file_.close());
}

Status TemporaryFile::commit(std::string_view target_dos_path) {
  if (!status_) return status_;
  if (Status closed = close(); !closed) return closed;
  Journal* journal = place_.journal();
  if (group_ != nullptr || journal != nullptr) {
    ChangeGroup::Placement placement;
    placement.folder = &place_.folder();
    placement.name = place_.name();
    placement.shown = place_.shown();
    placement.target = target_dos_path;
    placement.followed = watch_.followed();
    placement.synced = watch_.is_synced();
    placement.size = watch_.size();
    placement.digest = watch_.digest();
    file_.watch(nullptr, /*sync_on_close=*/false);
    placement.file = std::move(file_);
    if (group_ != nullptr) {
      if (Status handed = group_->hand_over(std::move(placement)); !handed) return handed;
      // The group has it now: it renames it or removes it.
      renamed_ = true;
      return {};
    }
    // Alone, with a journal: put in place as a group of one.
    if (place_.tree() == nullptr) return failure(Operation::CHECK, 0, place_.shown());
    ChangeGroup alone(*place_.tree(), *journal);
    if (Status handed = alone.hand_over(std::move(placement)); !handed) return handed;
    renamed_ = true;
    return alone.commit();
  }
  // With nothing to record: the data on disk, then the rename, then the
  // folder's entries.
  const GamePlace target(InstallContext{place_.tree(), nullptr}, target_dos_path);
  if (!target) return unreachable(target, Operation::RENAME);
  if (target.folder().kind(target.name()) == EntryKind::DIRECTORY) {
    return failure(Operation::RENAME, EISDIR, target.shown());
  }
  const Directory& folder = place_.folder();
  // The close has synced the data unless it was written otherwise than
  // through File::write.
  if (!watch_.is_synced()) {
    File written = folder.open_file(place_.name(), "rb+", /*buffered=*/false);
    if (!written) return place_.named_here(written.open_status());
    Status synced = written.sync();
    Status closed = written.close();
    if (!synced) return place_.named_here(std::move(synced));
    if (!closed) return place_.named_here(std::move(closed));
  }
  if (Status renamed = rename_entry(folder, place_.name(), target.folder(), target.name()); !renamed) {
    return place_.named_here(std::move(renamed));
  }
  renamed_ = true;
  return target.named_here(target.folder().sync());
}


ChangeGroup::~ChangeGroup() { clear(); }

void ChangeGroup::remove_temporary(Placement& placement) {
  // Windows removes no file that is open.
  (void)placement.file.close();
  if (placement.folder != nullptr) (void)placement.folder->remove_file(placement.name);
  placement.folder = nullptr;
}

void ChangeGroup::clear() {
  for (Placement& placement : files_) remove_temporary(placement);
  files_.clear();
  puts_.clear();
  slots_.clear();
  handed_ = 0;
}

void ChangeGroup::drop_since(Mark mark) {
  for (std::size_t i = mark.files; i < files_.size(); ++i) remove_temporary(files_[i]);
  if (mark.files < files_.size()) files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(mark.files), files_.end());
  if (mark.puts < puts_.size()) puts_.erase(puts_.begin() + static_cast<std::ptrdiff_t>(mark.puts), puts_.end());
}

bool ChangeGroup::full() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const auto& slot) { return slot.second >= TEMPORARY_SLOTS; });
}

std::string ChangeGroup::next_temporary(std::string_view temporary_dos_path) {
  const std::size_t separator = temporary_dos_path.find_last_of('\\');
  const std::size_t name_at = separator == std::string_view::npos ? 0 : separator + 1;
  const std::string name(temporary_dos_path.substr(name_at));
  auto slot = std::find_if(slots_.begin(), slots_.end(), [&name](const auto& known) { return known.first == name; });
  if (slot == slots_.end()) {
    slots_.emplace_back(name, 0);
    slot = slots_.end() - 1;
  }
  const std::size_t number = slot->second;
  // None left: no place, so the temporary file fails to be made.
  if (number >= TEMPORARY_SLOTS) return {};
  ++slot->second;
  std::string path(temporary_dos_path);
  // "J .$", then "J1 .$", "J2 .$", ...: the number goes before the blank.
  const std::size_t blank = path.find(' ', name_at);
  if (number != 0 && blank != std::string::npos) path.insert(blank, std::to_string(number));
  return path;
}

Status ChangeGroup::hand_over(Placement placement) {
  const GamePlace target(InstallContext{&tree_, &journal_}, placement.target);
  if (!target) return unreachable(target, Operation::RENAME);
  // A directory in the target's place is not replaced.
  if (target.folder().kind(target.name()) == EntryKind::DIRECTORY) {
    return failure(Operation::RENAME, EISDIR, target.shown());
  }
  placement.to = &target.folder();
  placement.to_name = target.name();
  placement.to_relative = target.relative();
  placement.to_shown = target.shown();
  placement.order = handed_++;
  files_.push_back(std::move(placement));
  return {};
}

void ChangeGroup::hand_over(File* file, const std::string& relative, const std::string& shown,
                            std::vector<PlacedPut>& puts) {
  for (PlacedPut& put : puts) puts_.push_back(HeldPut{file, relative, shown, std::move(put), handed_});
  ++handed_;
  puts.clear();
}

bool ChangeGroup::holds_writes_of(const File* file) const {
  return std::any_of(puts_.begin(), puts_.end(), [file](const HeldPut& held) { return held.file == file; });
}

void ChangeGroup::lay_over_held(const File* file, std::uint32_t offset, std::vector<std::uint8_t>& bytes) const {
  const std::uint64_t begin = offset;
  const std::uint64_t end = begin + bytes.size();
  for (const HeldPut& held : puts_) {
    if (held.file != file) continue;
    const std::uint64_t from = std::max<std::uint64_t>(held.put.offset, begin);
    const std::uint64_t to = std::min<std::uint64_t>(held.put.offset + held.put.bytes.size(), end);
    for (std::uint64_t at = from; at < to; ++at) bytes[at - begin] = held.put.bytes[at - held.put.offset];
  }
}

Status ChangeGroup::commit() {
  const Status made = [&]() -> Status {
    // A later file for the same target replaces an earlier one: the earlier
    // never goes in place, and the later takes the name as the earlier gave
    // it, as one after the other would have left it.
    std::unordered_map<std::string, std::size_t> last_for_target;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      std::string key = files_[i].target;
      std::transform(key.begin(), key.end(), key.begin(),
                     [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
      const auto [earlier, first] = last_for_target.try_emplace(std::move(key), i);
      if (first) continue;
      Placement& replaced = files_[earlier->second];
      Placement& later = files_[i];
      later.target = replaced.target;
      later.to_name = replaced.to_name;
      later.to_relative = replaced.to_relative;
      later.to_shown = replaced.to_shown;
      replaced.dropped = true;
      remove_temporary(replaced);
      earlier->second = i;
    }
    std::vector<Placement*> live;
    for (Placement& placement : files_) {
      if (!placement.dropped) live.push_back(&placement);
    }

    // The data of every new file is on disk before any rename can show it.
    for (Placement* placement : live) {
      // A file closed by its own sync needs nothing more; one written
      // otherwise than through File::write is opened again.
      if (placement->synced && placement->followed) continue;
      File& written = placement->file;
      if (!written.is_open()) {
        written = placement->folder->open_file(placement->name, "rb+", /*buffered=*/false);
        if (!written) return named(written.open_status(), placement->shown);
      }
      if (!placement->synced) {
        if (Status synced = written.sync(); !synced) return named(std::move(synced), placement->shown);
      }
      if (!placement->followed) {
        if (!written.seek(0) || !fingerprint_file(std::move(written), placement->size, placement->digest)) {
          return failure(Operation::READ, EIO, placement->shown);
        }
      } else if (Status closed = written.close(); !closed) {
        return named(std::move(closed), placement->shown);
      }
    }

    // The records of every change, in one write made durable once, in the
    // order the changes were handed over (an undo lists the files so).
    std::vector<std::pair<std::size_t, JournalRecord>> ordered;
    std::vector<std::string> asides;
    for (Placement* placement : live) {
      const EntryKind kind = placement->to->kind(placement->to_name);
      if (kind == EntryKind::DIRECTORY) return failure(Operation::RENAME, EISDIR, placement->to_shown);
      JournalRecord record;
      record.path = placement->to_relative;
      if (record.path.empty()) return failure(Operation::CHECK, 0, placement->to_shown);
      // What the install puts in place, so that an undo can tell whether the
      // file is still as it left it.
      record.new_size = placement->size;
      record.new_digest = placement->digest;
      if (kind != EntryKind::NONE) {
        record.kind = RecordKind::ASIDE;
        record.aside = journal_.next_aside_name();
      } else {
        record.kind = RecordKind::CREATED;
      }
      asides.push_back(record.aside);
      ordered.emplace_back(placement->order, std::move(record));
    }
    struct InPlace {
      File* file;
      std::string relative;
      std::string shown;
      std::vector<PlacedPut> puts;
      Prepared part;
      std::size_t order;  // of its first write
    };
    std::vector<InPlace> places;
    for (HeldPut& held : puts_) {
      auto place = std::find_if(places.begin(), places.end(), [&held](const InPlace& known) { return known.file == held.file; });
      if (place == places.end()) {
        places.push_back(InPlace{held.file, held.relative, held.shown, {}, {}, held.order});
        place = places.end() - 1;
      }
      place->puts.push_back(std::move(held.put));
    }
    puts_.clear();
    for (InPlace& place : places) {
      std::vector<JournalRecord> ranges;
      Status ready = prepare_places(*place.file, place.relative, place.shown, place.puts, /*journaled=*/true, place.part,
                                    ranges);
      if (!ready) return ready;
      for (JournalRecord& range : ranges) ordered.emplace_back(place.order, std::move(range));
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<JournalRecord> records;
    records.reserve(ordered.size());
    for (auto& [order, record] : ordered) records.push_back(std::move(record));
    if (!records.empty()) {
      if (Status recorded = journal_.record(records); !recorded) return recorded;
    }

    // Each file a new one replaces gets its name in the run folder as a
    // second name, and keeps its own until the new file takes it; the
    // second names are on disk before any rename, so that no order the disk
    // keeps the two folders' changes in loses an original. Where there are
    // no hard links the old file is moved.
    bool linked = false;
    for (std::size_t k = 0; k < live.size(); ++k) {
      if (asides[k].empty()) continue;
      const Placement& placement = *live[k];
      if (!link_entry(*placement.to, placement.to_name, journal_.run_folder(), asides[k])) {
        Status moved = rename_entry(*placement.to, placement.to_name, journal_.run_folder(), asides[k]);
        if (!moved) return named(std::move(moved), placement.to_shown);
      }
      linked = true;
    }
    if (linked) {
      if (Status synced = journal_.run_folder().sync(); !synced) return synced;
    }

    for (InPlace& place : places) {
      if (Status written = write_places(*place.file, place.shown, place.part); !written) return written;
    }
    for (std::size_t k = 0; k < live.size(); ++k) {
      Placement& placement = *live[k];
      Status renamed = rename_entry(*placement.folder, placement.name, *placement.to, placement.to_name);
      if (!renamed) return named(std::move(renamed), placement.shown);
      placement.folder = nullptr;  // it has the target's name: nothing to remove
    }

    // Each file written in place, and each folder that got a file, once.
    for (InPlace& place : places) {
      if (Status synced = place.file->sync(); !synced) return named(std::move(synced), place.shown);
    }
    std::vector<const Directory*> synced_folders;
    for (const Placement* placement : live) {
      if (std::find(synced_folders.begin(), synced_folders.end(), placement->to) != synced_folders.end()) continue;
      if (Status synced = placement->to->sync(); !synced) return named(std::move(synced), placement->to_shown);
      synced_folders.push_back(placement->to);
    }
    return {};
  }();
  clear();
  return made;
}

}  // namespace ixtrove
