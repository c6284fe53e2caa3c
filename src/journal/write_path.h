// The one way a worker changes a game file. Each call records what it is
// about to change in the context's journal (when there is one) before it
// changes it, so that the step it belongs to can be taken back; the workers
// themselves never clean up after a failure.
//
// - In place (GP2.EXE, F1GSTATE.SAV): the writes of a step are held in a
//   PlacedWrites and go to the file in commit_places, as few positioned
//   writes as the places allow, after the old bytes of every range are in
//   the journal.
// - Whole files (jams, pictures, a new catalogue): made as a TemporaryFile,
//   then put in the target's place with its commit, which moves the old file
//   aside into the journal folder (a rename) or records that the target is
//   new.
//
// - Held for a group: when the context carries a ChangeGroup, commit_places
//   and TemporaryFile::commit hand their changes to it instead, and the
//   group makes the changes of all its steps at once (see ChangeGroup).
//
// Every call that can fail returns a Status naming the game file (its path
// below the game directory during a run, the DOS path it was given
// otherwise) and the system's error number.
#ifndef IXTROVE_JOURNAL_WRITE_PATH_H_
#define IXTROVE_JOURNAL_WRITE_PATH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/xxh3.h"
#include "journal/install_context.h"
#include "journal/pinned_tree.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/status.h"

namespace ixtrove {

// The temporary files the workers make, below the game directory: a jam, a
// cockpit picture and a new sound catalogue are written under these names
// before they are put in place (a group's temporary files carry a number
// before the blank: "J1 .$" up to "J63 .$"). Nothing else of the game tree
// is a temporary file; the journal refuses a record of any other.
constexpr std::string_view JAM_TEMPORARY = "GAMEJAMS\\J .$";
constexpr std::string_view COCKPIT_TEMPORARY = "BITMAPS\\C .$";
constexpr std::string_view CATALOGUE_TEMPORARY = "SOUND\\S .$";

// One write at an absolute offset of a file written in place.
struct PlacedPut {
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// Writes at absolute offsets of one existing game file, held until they are
// committed. Reads see the held writes over the file's bytes.
class PlacedWrites {
 public:
  // Opens a DOS-formed path for update (for reading only with `update`
  // false); a failure when it cannot be opened. During a run the file is the
  // run's held one (PinnedTree::held_file): every PlacedWrites of that path,
  // the checks' and the patches', reads and writes the same open file.
  Status open(const InstallContext& context, std::string_view dos_path, bool update = true);
  bool is_open() const { return file_ != nullptr; }

  void put(std::uint32_t offset, const std::uint8_t* data, std::size_t size);
  // A success when all `size` bytes were read (from the file or the held
  // writes).
  Status read(std::uint32_t offset, std::uint8_t* data, std::size_t size);
  // Length of the file, -1 on error (held writes never lengthen it).
  std::int64_t size();
  // Closes the file; held writes that were not committed are dropped.
  Status close();

 private:
  friend Status commit_places(PlacedWrites& first, PlacedWrites* second);

  File* file_ = nullptr;  // own_, or the run's held file
  File own_;
  Journal* journal_ = nullptr;    // the context's, from open
  ChangeGroup* group_ = nullptr;  // the context's, from open
  std::string relative_;        // the path the records keep
  std::string shown_;           // the path a failure names
  std::vector<PlacedPut> puts_;
};

// A game file opened with a stdio mode ("rb", "rb+"), reached as the write
// path reaches it: through the run's held folders, never through a link.
// One that is not open tells why (File::open_status).
File open_game_file(const InstallContext& context, std::string_view dos_path, const char* mode, bool buffered = true);
// Whether a game file is there, a regular file (a link counts as missing:
// the run goes on without it, and a run that succeeds says nothing on
// standard error); its read-only attribute is cleared when it is. Reached
// the same way.
bool game_file_ready(const InstallContext& context, std::string_view dos_path);
// Clears a game file's read-only attribute, reached the same way.
Status make_game_file_writable(const InstallContext& context, std::string_view dos_path);

// Writes the held writes of one or two files: the old and new bytes of every
// range go into the journal of their context first, then each file gets one
// positioned write per run of nearby places and is synced. A write that
// would reach past the end of its file fails the commit before anything is
// written. With a group in the context the writes go to the group (after
// the same check), to be made when it commits.
Status commit_places(PlacedWrites& first, PlacedWrites* second = nullptr);

// Where the write path reaches a game file named by a DOS path: during a run
// through the folders the context's tree holds (its name as the folder
// spells it, its path as the records keep it); with no journal (a tool, or a
// test of one worker) through its folder, opened for it. Either way the file
// itself is never reached through a link.
class GamePlace {
 public:
  GamePlace(const InstallContext& context, std::string_view dos_path);
  GamePlace(const GamePlace&) = delete;
  GamePlace& operator=(const GamePlace&) = delete;

  explicit operator bool() const { return static_cast<bool>(place_); }
  const Directory& folder() const { return *place_.folder; }
  const std::string& name() const { return place_.name; }
  // The path the records keep; empty with no journal.
  const std::string& relative() const { return place_.relative; }
  // The path a failure names: the records' path, or the DOS path given.
  const std::string& shown() const { return place_.relative.empty() ? dos_path_ : place_.relative; }
  std::string native() const { return place_.folder->path_of(place_.name); }
  bool in_run() const { return tree_ != nullptr; }
  PinnedTree* tree() const { return tree_; }
  // The journal that records changes made here; null: none.
  Journal* journal() const { return journal_; }
  // The run's held file, for a file written in place during a run.
  File* held(bool* writable, Status* why = nullptr) const {
    return tree_ != nullptr ? tree_->held_file(place_, writable, why) : nullptr;
  }
  // `status` naming this file.
  Status named_here(Status status) const { return named(std::move(status), shown()); }

 private:
  Directory own_;
  PinnedTree* tree_ = nullptr;
  Journal* journal_ = nullptr;
  PinnedTree::Place place_;
  std::string dos_path_;  // with no journal
};

// A new temporary file in the game tree (GAMEJAMS\J .$, BITMAPS\C .$,
// SOUND\S .$), made when the object is: whatever has its name is removed
// first (a stale file, or a link, which is never followed), then the file is
// created exclusively. The journal records it first, so it goes when its step
// is taken back. A temporary name is never a plain file name (the part before
// its dot ends in a blank), so it is never the name of a file an add-on
// installs, nor one a player's jam can have.
//
// Its bytes are digested as they go out through write (or file().write) and
// it is synced when it is closed, so that commit need not read it back; a
// file written any other way (a seek, a positioned write) is read back
// instead. commit puts it in the target's place; an object that goes without
// a commit that renamed it closes its file and removes it.
//
// With a group in the context the file is one of the group's temporary
// files ("J .$", "J1 .$", ... in its folder), it is not synced when it is
// closed, and commit hands it to the group, which puts it in place when it
// commits (or removes it when it never does).
class TemporaryFile {
 public:
  TemporaryFile(const InstallContext& context, std::string_view dos_path, bool buffered = true);
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  explicit operator bool() const { return file_.is_open(); }
  // Why it could not be made; a success once it was.
  const Status& status() const { return status_; }
  File& file() { return file_; }
  // The path its failures name.
  const std::string& shown() const { return place_.shown(); }
  // File::write, a failure naming the temporary file.
  Status write(const void* data, std::size_t size) {
    Status written = file_.write(data, size);
    return written ? written : place_.named_here(std::move(written));
  }
  // Closes (and so syncs) the file; a worker closes it before it commits.
  // A group's file is only flushed: it stays open for the group to sync.
  Status close();
  // Puts the finished file in the place of `target_dos_path`: its data is
  // made durable, an existing target is moved aside into the journal folder
  // (or recorded as new), the temporary file is renamed to the target's name
  // and the directory synced. A directory in the target's place is not
  // replaced.
  Status commit(std::string_view target_dos_path);

 private:
  // What the file got while it was written: the length and digest of its
  // bytes, followed as they went out, and whether they were synced since.
  class Watch : public WriteWatch {
   public:
    void wrote(const void* data, std::size_t size) override;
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

  ChangeGroup* group_;  // declared before place_, whose name it gives
  GamePlace place_;
  Watch watch_;  // declared before file_, which points at it
  File file_;
  Status status_;
  bool renamed_ = false;  // the file has the target's name: nothing to remove
};


// The changes of several steps made at once, so that they cost the disk as
// few syncs as one file each: the patch sequence makes a group, passes it
// to the workers in their context, and commits it when it is full or the
// run's steps are over. Each step's changes are handed over whole by its
// worker; a step that failed after handing some over has them dropped.
//
// commit makes them in an order that no power cut can turn into a loss:
// every temporary file is synced; the records of every change (each file
// put in place, moved aside or new, each range written in place with its
// old bytes) go into the journal in one write, made durable with one sync;
// every file a new one replaces gets its second name in the run folder,
// which is synced once; then the ranges are written in place and the
// temporary files renamed over their targets, and each file written in
// place and each folder that got a file is synced once. A failure fails
// the whole group: the patch sequence ends it as one step, which the
// journal takes back whole.
class ChangeGroup {
 public:
  // How many temporary files of one kind (jams, pictures, catalogues) a
  // group holds at most.
  static constexpr std::size_t TEMPORARY_SLOTS = 64;

  // Where the changes of a step begin (for drop_since).
  struct Mark {
    std::size_t files = 0;
    std::size_t puts = 0;
  };

  ChangeGroup(PinnedTree& tree, Journal& journal) : tree_(tree), journal_(journal) {}
  ChangeGroup(const ChangeGroup&) = delete;
  ChangeGroup& operator=(const ChangeGroup&) = delete;
  // Removes the temporary files of what was never put in place.
  ~ChangeGroup();

  Mark mark() const { return {files_.size(), puts_.size()}; }
  // Drops what was handed over since `mark` (the step failed): its
  // temporary files go now.
  void drop_since(Mark mark);
  bool empty() const { return files_.empty() && puts_.empty(); }
  // Whether a step might find no temporary name left (the group must be
  // committed first).
  bool full() const;

  // The DOS path of the next temporary file of the group in the folder of
  // `temporary_dos_path` (one of the write path's temporary names): that
  // name for the first, then the name with a number before its blank
  // ("GAMEJAMS\J1 .$").
  std::string next_temporary(std::string_view temporary_dos_path);

  // Makes every change handed over, in the order above; a success leaves
  // the group empty for the next steps. A failure names what failed; the
  // group is then empty too, and its temporary files are gone.
  Status commit();

 private:
  friend class TemporaryFile;
  friend class PlacedWrites;
  friend Status commit_places(PlacedWrites& first, PlacedWrites* second);

  struct Placement {
    File file;                          // still open, to be synced
    const Directory* folder = nullptr;  // the temporary file's (a held one)
    std::string name;                   // its name there
    std::string shown;                  // its path below the game directory
    std::string target;                 // the DOS path it is to take the place of
    // Where that is, as found when it was handed over: the held folder, the
    // name as the folder spells it, the path the records keep, the path a
    // failure names.
    const Directory* to = nullptr;
    std::string to_name;
    std::string to_relative;
    std::string to_shown;
    bool followed = false;              // its bytes were digested as they went out
    bool synced = false;                // and are on disk (closed by its own sync)
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
    bool dropped = false;  // a later file of the group has the same target
    std::size_t order = 0;  // when it was handed over
  };
  struct HeldPut {
    File* file = nullptr;  // the run's held file
    std::string relative;  // its path as the records keep it
    std::string shown;
    PlacedPut put;
    std::size_t order = 0;
  };

  // A finished temporary file, to be renamed over `target` (a failure when
  // that cannot be: a folder that is not there, a directory in its place).
  Status hand_over(Placement placement);
  // The held writes of a file written in place.
  void hand_over(File* file, const std::string& relative, const std::string& shown, std::vector<PlacedPut>& puts);
  // Lays the held writes of `file` over `bytes`, which hold it from `offset` on.
  void lay_over_held(const File* file, std::uint32_t offset, std::vector<std::uint8_t>& bytes) const;
  bool holds_writes_of(const File* file) const;
  void remove_temporary(Placement& placement);
  void clear();

  PinnedTree& tree_;
  Journal& journal_;
  std::vector<Placement> files_;
  std::vector<HeldPut> puts_;
  std::vector<std::pair<std::string, std::size_t>> slots_;  // temporary name, how many handed out
  std::size_t handed_ = 0;  // changes handed over so far
};

}  // namespace ixtrove

#endif  // IXTROVE_JOURNAL_WRITE_PATH_H_
