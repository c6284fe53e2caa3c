// The one way a worker changes a game file. Each call records what it is
// about to change in the active journal (when there is one) before it
// changes it, so that the step it belongs to can be taken back; the workers
// themselves never clean up after a failure.
//
// - In place (GP2.EXE, F1GSTATE.SAV): the writes of a step are held in a
//   PlacedWrites and go to the file in commit_places, as few positioned
//   writes as the places allow, after the old bytes of every range are in
//   the journal.
// - Whole files (jams, pictures, a new catalogue): made as a temporary file
//   with create_temporary, then put in the target's place with
//   replace_with_temporary, which moves the old file aside into the journal
//   folder (a rename) or records that the target is new.
#ifndef IXTROVE_JOURNAL_WRITE_PATH_H_
#define IXTROVE_JOURNAL_WRITE_PATH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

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
  // false); false when it cannot be opened. During a run the file is the
  // run's held one (PinnedTree::held_file): every PlacedWrites of that path,
  // the checks' and the patches', reads and writes the same open file.
  bool open(std::string_view dos_path, bool update = true);
  bool is_open() const { return file_ != nullptr; }

  void put(std::uint32_t offset, const std::uint8_t* data, std::size_t size);
  // True when all `size` bytes were read (from the file or the held writes).
  bool read(std::uint32_t offset, std::uint8_t* data, std::size_t size);
  // Length of the file, -1 on error (held writes never lengthen it).
  std::int64_t size();
  // Closes the file; held writes that were not committed are dropped.
  bool close();

 private:
  friend bool commit_places(PlacedWrites& first, PlacedWrites* second);

  struct Put {
    std::uint32_t offset;
    std::vector<std::uint8_t> bytes;
  };

  File* file_ = nullptr;  // own_, or the run's held file
  File own_;
  std::string relative_;  // the path the records keep
  std::vector<Put> puts_;
};

// A game file opened with a stdio mode ("rb", "rb+"), reached as the write
// path reaches it: through the run's held folders, never through a link.
File open_game_file(std::string_view dos_path, const char* mode, bool buffered = true);
// Whether a game file is there, a regular file (a link counts as missing:
// the run goes on without it, and a run that succeeds says nothing on
// standard error); its read-only attribute is cleared when it is. Reached
// the same way.
bool game_file_ready(std::string_view dos_path);
// Clears a game file's read-only attribute, reached the same way.
bool make_game_file_writable(std::string_view dos_path);

// Writes the held writes of one or two files: the old and new bytes of every
// range go into the journal first, then each file gets one positioned write
// per run of nearby places and is synced. A write that would reach past the
// end of its file fails the commit before anything is written.
bool commit_places(PlacedWrites& first, PlacedWrites* second = nullptr);

// A new temporary file at a DOS-formed path in the game tree (GAMEJAMS\J .$,
// BITMAPS\C .$, SOUND\S .$): whatever has its name is removed first (a stale
// file, or a link, which is never followed), then the file is created
// exclusively. The journal records it first, so it goes when its step is
// taken back. A temporary name is never a plain file name (the part before its
// dot ends in a blank), so it is never the name of a file an add-on installs,
// nor one a player's jam can have.
File create_temporary(std::string_view dos_path, bool buffered = true);

// Puts a finished temporary file in the place of `target`: its data is made
// durable, an existing target is moved aside into the journal folder (or
// recorded as new), the temporary file is renamed to the target's name and
// the directory synced. A directory in the target's place is not replaced.
bool replace_with_temporary(std::string_view temporary_dos_path, std::string_view target_dos_path);

}  // namespace ixtrove

#endif  // IXTROVE_JOURNAL_WRITE_PATH_H_
