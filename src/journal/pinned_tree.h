// The game directory of one run and the folders the run writes in, each
// opened once and held until the run ends, so that every create, rename,
// remove and sync goes through the folder the run opened: a folder renamed,
// or swapped for a link, by another process meanwhile is never written
// through. Files written in place (GP2.EXE, F1GSTATE.SAV) are opened once
// too, and the bytes the checks read are those the patches change.
//
// Links inside the game directory are not followed, wherever they point: a
// folder of the game directory (GAMEJAMS, BITMAPS, SOUND) that is a link is
// not written in, and its step fails with a line on standard error; a file
// that is a link is not opened. The journal folder IXTROVE and its run
// folders are refused outright when one of them is a link: the run stops
// before it changes anything.
#ifndef IXTROVE_JOURNAL_PINNED_TREE_H_
#define IXTROVE_JOURNAL_PINNED_TREE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "platform/file.h"

namespace ixtrove {

// Whether `name` of `folder` is a regular file (not a link, which is said on
// standard error with `say_link`); its read-only attribute is cleared when it
// is (the outcome of that is not examined).
bool file_ready_at(const Directory& folder, std::string_view name, bool say_link = true);

class PinnedTree {
 public:
  // `game_dir` as typed (DOS form); the directory itself is opened at once,
  // by its path as the user gave it.
  explicit PinnedTree(std::string game_dir);
  PinnedTree(const PinnedTree&) = delete;
  PinnedTree& operator=(const PinnedTree&) = delete;

  bool is_open() const { return root_.is_open(); }
  const std::string& game_dir() const { return game_dir_; }
  const Directory& root() const { return root_; }

  // Where a file below the game directory lives: its held folder and its
  // name there, both as the directory spells them, and its path in the form
  // the journal records keep ("GAMEJAMS/WILLIAMS.JAM", native separator).
  struct Place {
    const Directory* folder = nullptr;  // null: no place the installer writes
    std::string name;
    std::string relative;
    explicit operator bool() const { return folder != nullptr; }
  };
  // `relative`: a file of the game directory or of one of its folders,
  // separated by '\\' or '/' ("GP2.EXE", "GAMEJAMS\\J.$"). Deeper paths,
  // "." and ".." components and a folder that is missing or a link give no
  // place.
  Place place(std::string_view relative);
  // The same for a DOS path the workers form: the game directory as typed,
  // a backslash, then the relative path. No place when it does not begin so.
  Place place_of_game_path(std::string_view dos_path);

  // A folder of the game directory by name, opened at its first use and
  // never through a link; null when it is missing, no directory, or a link
  // (said on standard error once).
  const Directory* folder(std::string_view name);

  // The journal folder (IXTROVE): false, with a line on standard error, when
  // it or an entry in it named as a run folder is a link (the run must not
  // go on); true when it is sound or absent.
  bool check_journal_folder();
  // The journal folder, opened at its first use (made first with `make`);
  // null when it is missing or cannot be had without following a link
  // (`why`, when given, then says why it could not be made or opened).
  const Directory* journal_folder(bool make, Status* why = nullptr);
  // Removes the journal folder when it is empty (the run left nothing).
  void remove_journal_folder_if_empty();

  // A file written in place, opened at its first use for update (for
  // reading only when it cannot be written) and held for the run: the same
  // open file serves every check and every patch. Null when it cannot be
  // opened (missing, a link, no regular file).
  // `why`, when given, gets why it could not be opened for update (or at
  // all).
  File* held_file(const Place& place, bool* writable = nullptr, Status* why = nullptr);
  // The held file of `place` when the run has opened it; null otherwise.
  File* file_held_already(const Place& place);
  // Closes the held files. Every write to them was synced when it was made
  // (commit_places), so their close has nothing left to put on disk.
  void release_held_files();

 private:
  struct Folder {
    std::string name;  // as the game directory spells it
    Directory directory;
  };
  struct Held {
    const Directory* folder;
    std::string name;
    File file;
    bool writable = false;
    Status refusal;  // why it could not be opened for update
  };

  std::string game_dir_;
  Directory root_;
  // Pointers to them are handed out: each stays where it was made.
  std::vector<std::unique_ptr<Folder>> folders_;
  std::vector<std::string> refused_;  // folders said on standard error
  std::unique_ptr<Folder> journal_;
  std::vector<std::unique_ptr<Held>> held_;
};

}  // namespace ixtrove

#endif  // IXTROVE_JOURNAL_PINNED_TREE_H_
