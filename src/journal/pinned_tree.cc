/*
 * Turns the paths the install steps use into a held folder plus an entry name, and keeps the
 * directories and files behind them open. A lookup goes from a DOS path to its relative part, then
 * through the folder cache to a Place, and held_file takes that Place to find or open the file.
 * Folders are cached with their failures, while the journal folder and held files are kept only
 * once opened. Place tests compare folder pointers, so they rely on the cache giving one Directory
 * per folder. The pointers handed out point into this object and end with it, or earlier where a
 * method drops them.
 */
#include "journal/pinned_tree.h"

#include <cerrno>

#include <algorithm>

#include "console/console.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

// One line on standard error, beside the status lines (two blanks in front,
// as every such line has).
void refuse(const std::string& line) { console_explain("  " + line + "\n"); }

// The journal's own folder and the names of its run folders ("P0000001").
constexpr std::string_view JOURNAL_FOLDER_NAME = "IXTROVE";

// Folds only ASCII a to z; other bytes must match exactly. The sizes are compared first because
// std::equal takes its length from `a` and would read past the end of a shorter `b`.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// Only the length and first letter count, so "P0000001" matches and so does "PICTURES".
bool named_as_run_folder(std::string_view name) { return name.size() == 8 && (name[0] == 'P' || name[0] == 'p'); }

// The game directory's native path ("" as typed is the root, as its files'
// DOS paths begin with a backslash). Its "." entry is looked up as it stands,
// so no directory is read to find it.
std::string native_game_directory(const std::string& game_dir) {
  std::string path = native_path(game_dir + "\\.");
  path.resize(path.size() - 1);  // the "."
  // "C:\GP2\" becomes "C:\GP2", while "C:\" keeps its separator because a colon stands before it,
  // and a lone separator is kept by the size test.
  if (path.size() > 1 && path[path.size() - 2] != ':') path.pop_back();  // the separator, but for a root's
  return path;
}

// Empty components are kept: "A\" gives "A" and "", and an empty path gives one empty part. The
// views point into `path`, which must outlive them.
std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t separator = path.find_first_of("\\/", begin);
    parts.push_back(path.substr(begin, separator == std::string_view::npos ? std::string_view::npos : separator - begin));
    if (separator == std::string_view::npos) break;
    begin = separator + 1;
  }
  return parts;
}

}  // namespace

// game_dir_ is declared before root_, so it is already filled when root_ is opened from it; the
// parameter has been moved from by then. A failed open shows only through is_open().
PinnedTree::PinnedTree(std::string game_dir)
    : game_dir_(std::move(game_dir)), root_(Directory::open_path(native_game_directory(game_dir_))) {}

PinnedTree::Place PinnedTree::place(std::string_view relative) {
  Place place;
  const std::vector<std::string_view> parts = components_of(relative);
  if (parts.size() > 2 || !std::all_of(parts.begin(), parts.end(), is_plain_entry_name)) return place;
  const Directory* in = &root_;
  if (parts.size() == 2) {
    // The journal folder holds no game file.
    if (same_ignoring_case(parts[0], JOURNAL_FOLDER_NAME)) return place;
    in = folder(parts[0]);
    if (in == nullptr) return place;
    // The folder's spelling comes from the opened directory's path, not from the caller's text.
    // With no separator in that path, npos + 1 wraps to 0 and the whole path is taken.
    place.relative = in->path().substr(in->path().find_last_of(NATIVE_SEPARATOR) + 1);
    place.relative += NATIVE_SEPARATOR;
  }
  if (!in->is_open()) return place;
  place.name = in->stored_name(parts.back());
  place.relative += place.name;
  // A Place tests true through this pointer, so each early return above leaves it null.
  place.folder = in;
  return place;
}

PinnedTree::Place PinnedTree::place_of_game_path(std::string_view dos_path) {
  // The prefix is compared with case. For "C:\GP2" (6 characters) at least 8 are needed:
  // "C:\GP2\A" yields "A", while "C:\GP2X\A" fails on the X at index 6.
  if (dos_path.size() <= game_dir_.size() + 1 || dos_path.substr(0, game_dir_.size()) != game_dir_ ||
      (dos_path[game_dir_.size()] != '\\' && dos_path[game_dir_.size()] != '/')) {
    return Place();
  }
  return place(dos_path.substr(game_dir_.size() + 1));
}

const Directory* PinnedTree::folder(std::string_view name) {
  for (const auto& known : folders_) {
    // A folder that failed to open stays in the list and answers null from here on, even if it
    // appears later; this also keeps the link message from repeating.
    if (same_ignoring_case(known->name, name)) return known->directory.is_open() ? &known->directory : nullptr;
  }
  if (!root_.is_open() || !is_plain_entry_name(name)) return nullptr;
  auto made = std::make_unique<Folder>();
  made->name = root_.stored_name(name);
  made->directory = Directory::open_at(root_, made->name);
  if (!made->directory.is_open() && root_.kind(made->name) == EntryKind::LINK) {
    refuse("Not written: " + root_.path_of(made->name) +
                  " is a link, and the installer follows no link in the game directory.");
  }
  folders_.push_back(std::move(made));
  const Directory& opened = folders_.back()->directory;
  return opened.is_open() ? &opened : nullptr;
}

bool PinnedTree::check_journal_folder() {
  if (!root_.is_open()) return true;
  const std::string name = root_.stored_name(JOURNAL_FOLDER_NAME);
  const EntryKind kind = root_.kind(name);
  if (kind == EntryKind::NONE) return true;
  if (kind == EntryKind::LINK) {
    refuse("Refused: " + root_.path_of(name) +
                  " is a link. The installer keeps its restore points only in a folder of the game directory "
                  "itself; remove the link and run it again.");
    return false;
  }
  const Directory* journal = journal_folder(/*make=*/false);
  if (journal == nullptr) return true;  // a file of that name: no journal folder, nothing to take back
  bool sound = true;
  for (const std::string& entry : journal->names()) {
    // The loop goes on after a link is found, so one run names every offending entry.
    if (named_as_run_folder(entry) && journal->kind(entry) == EntryKind::LINK) {
      refuse("Refused: " + journal->path_of(entry) +
                    " is a link, not a folder the installer made; remove it and run the installer again.");
      sound = false;
    }
  }
  return sound;
}

// A failure is not remembered, so a call with `make` can succeed after one without it returned
// null. `why` is left untouched when the root is closed, or when the folder is missing and `make`
// is false.
const Directory* PinnedTree::journal_folder(bool make, Status* why) {
  if (journal_ && journal_->directory.is_open()) return &journal_->directory;
  if (!root_.is_open()) return nullptr;
  const std::string name = root_.stored_name(JOURNAL_FOLDER_NAME);
  const EntryKind kind = root_.kind(name);
  if (kind == EntryKind::NONE) {
    if (!make) return nullptr;
    if (Status made = root_.make_directory(name); !made) {
      if (why != nullptr) *why = named(std::move(made), name);
      return nullptr;
    }
  } else if (kind != EntryKind::DIRECTORY) {
    // `name` exists but is no directory: ELOOP tells a link from any other kind of entry, which
    // gives EEXIST.
    if (why != nullptr) *why = failure(Operation::MAKE_DIRECTORY, kind == EntryKind::LINK ? ELOOP : EEXIST, name);
    return nullptr;
  }
  auto made = std::make_unique<Folder>();
  made->name = name;
  made->directory = Directory::open_at(root_, name);
  if (!made->directory.is_open()) {
    if (why != nullptr) *why = failure(Operation::OPEN, 0, name);
    return nullptr;
  }
  journal_ = std::move(made);
  return &journal_->directory;
}

void PinnedTree::remove_journal_folder_if_empty() {
  // Acts only on a journal folder this object has opened itself.
  if (!journal_ || !journal_->directory.is_open() || !journal_->directory.names().empty()) return;
  // Windows removes no directory that is held open.
  const std::string name = journal_->name;
  // The name is copied first because the reset destroys the Folder that owns it. Pointers from
  // journal_folder() are dead after this; a later call looks the folder up afresh.
  journal_.reset();
  root_.remove_directory(name);
}

bool file_ready_at(const Directory& folder, std::string_view name, bool say_link) {
  const EntryKind kind = folder.kind(name);
  if (kind == EntryKind::LINK && say_link) {
    refuse("Not used: " + folder.path_of(name) +
                  " is a link, and the installer follows no link in the game directory.");
  }
  if (kind != EntryKind::FILE) return false;
  folder.make_writable(name);
  return true;
}

// Opens nothing, and a file held for reading only also gives null.
File* PinnedTree::file_held_already(const Place& place) {
  for (const auto& held : held_) {
    if (place && held->folder == place.folder && same_ignoring_case(held->name, place.name) && held->writable) {
      return &held->file;
    }
  }
  return nullptr;
}

// Pointers from held_file() die here, including those kept by a PlacedWrites or in a ChangeGroup's
// held writes, so those must be finished first.
void PinnedTree::release_held_files() {
  for (const auto& held : held_) held->file.close();
  held_.clear();
}

File* PinnedTree::held_file(const Place& place, bool* writable, Status* why) {
  if (!place) return nullptr;
  for (const auto& held : held_) {
    // The name is compared without case, so "gp2.exe" and "GP2.EXE" in one folder share one open
    // file and see each other's writes.
    if (held->folder == place.folder && same_ignoring_case(held->name, place.name)) {
      if (writable != nullptr) *writable = held->writable;
      if (why != nullptr) *why = held->refusal;
      return &held->file;
    }
  }
  auto made = std::make_unique<Held>();
  made->folder = place.folder;
  made->name = place.name;
  made->file = place.folder->open_file(place.name, "rb+", /*buffered=*/false);
  made->writable = made->file.is_open();
  if (!made->writable) {
    // Saved before the second open replaces the File that carries this status.
    made->refusal = made->file.open_status();
    made->file = place.folder->open_file(place.name, "rb", /*buffered=*/false);
  }
  // A non-null result can come with a failure in `why`: the file is then open for reading only.
  // When both opens fail, `why` holds the second one's status.
  if (why != nullptr) *why = made->file ? made->refusal : made->file.open_status();
  // Nothing is stored on failure, so the next call tries to open the file again.
  if (!made->file) return nullptr;
  if (writable != nullptr) *writable = made->writable;
  held_.push_back(std::move(made));
  return &held_.back()->file;
}

}  // namespace ixtrove
