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
// before they are put in place. Nothing else of the game tree is a
// temporary file; the journal refuses a record of any other.
constexpr std::string_view JAM_TEMPORARY = "GAMEJAMS\\J .$";
constexpr std::string_view COCKPIT_TEMPORARY = "BITMAPS\\C .$";
constexpr std::string_view CATALOGUE_TEMPORARY = "SOUND\\S .$";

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

  struct Put {
    std::uint32_t offset;
    std::vector<std::uint8_t> bytes;
  };

  File* file_ = nullptr;  // own_, or the run's held file
  File own_;
  Journal* journal_ = nullptr;  // the context's, from open
  std::string relative_;        // the path the records keep
  std::string shown_;           // the path a failure names
  std::vector<Put> puts_;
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
// range go into the journal of their context first, then each file gets one positioned write
// per run of nearby places and is synced. A write that would reach past the
// end of its file fails the commit before anything is written.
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
  File* held(bool* writable) const { return tree_ != nullptr ? tree_->held_file(place_, writable) : nullptr; }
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

  GamePlace place_;
  Watch watch_;  // declared before file_, which points at it
  File file_;
  Status status_;
  bool renamed_ = false;  // the file has the target's name: nothing to remove
};

}  // namespace ixtrove

#endif  // IXTROVE_JOURNAL_WRITE_PATH_H_
