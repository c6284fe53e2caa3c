// The journal of a run: every change the installer makes to the game tree is
// recorded before it is made, so that a step that fails can be taken back at
// once, and a run that was killed can be taken back at the next start.
//
// Everything lives under one folder of the game directory:
//
//   IXTROVE\P0000001\JOURNAL.$    the records of the run in progress
//   IXTROVE\P0000001\00000001.OLD files the run moved aside
//   IXTROVE\P0000001\POINT.DAT    once the run has ended: the records of
//                                  its steps that were done (a restore point)
//   IXTROVE\P0000001\UNDO.$       while -U takes the point back: the files
//                                  it restores
//
// A record is about one file, named by its path below the game directory:
// a temporary file about to be made, the old and new bytes of a range
// written in place, a file moved aside before another took its name, or a
// file that did not exist before the run made it. Taking a record back is
// harmless when its change never happened, so records are taken back newest
// first without asking which of them got as far as the disk.
//
// When a run ends, the records of its done steps are written as the restore
// point, and then the journal file goes: from then on the run counts as done.
// The 16 newest restore points are kept; older ones are deleted with what
// they moved aside.
//
// What a take-back could not put back stays for the player: the run's
// folder is renamed to IXTROVE\Knnnnnnn (no start reads such a folder, none
// removes it), with its records and the files it moved aside, and a line
// on standard error says so.
#ifndef IXTROVE_JOURNAL_JOURNAL_H_
#define IXTROVE_JOURNAL_JOURNAL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "journal/install_context.h"
#include "journal/pinned_tree.h"
#include "platform/directory.h"
#include "platform/file.h"

namespace ixtrove {

// The one entry of the game directory that the journal uses.
constexpr std::string_view JOURNAL_FOLDER = "IXTROVE";

enum class RecordKind : std::uint8_t {
  TEMPORARY = 'T',  // a temporary file about to be made: removed when taken back
  RANGE = 'R',      // bytes written in place: the old ones are written back
  ASIDE = 'A',      // a file moved aside: moved back over whatever has its name
  CREATED = 'C',    // a file that did not exist: removed
};

struct JournalRecord {
  RecordKind kind = RecordKind::TEMPORARY;
  std::string path;   // below the game directory, as the file is named on disk
  std::string aside;  // ASIDE: the moved-aside file's name in the run's folder
  // ASIDE, CREATED: the file the run put in place (its length and digest).
  std::uint64_t new_size = 0;
  std::uint64_t new_digest = 0;
  std::uint32_t offset = 0;             // RANGE
  std::vector<std::uint8_t> old_bytes;  // RANGE
  std::vector<std::uint8_t> new_bytes;  // RANGE: what the run wrote
};

// What names an install in its restore point (NAME.DAT beside POINT.DAT):
// the installer's file name, the first line of its message (code page 437),
// when it ran ("2027-01-01 15:40") and how many files it changed. Restore
// points made before installs had names have none.
struct InstallName {
  std::string installer;   // printable ASCII, at most INSTALL_NAME_MAX bytes
  std::string first_line;  // no control bytes, at most INSTALL_LINE_MAX bytes
  std::string when;        // "YYYY-MM-DD HH:MM"
  std::uint32_t files = 0;
  friend bool operator==(const InstallName&, const InstallName&) = default;
};
constexpr std::size_t INSTALL_NAME_MAX = 64;
constexpr std::size_t INSTALL_LINE_MAX = 80;

// The name of an install as the installer keeps it: `installer` cut to its
// file name, `message` to its first line, anything that could drive a
// terminal made '?', both cut to their caps.
InstallName install_name_of(std::string_view installer_path, std::span<const std::uint8_t> message,
                            std::string when);
// NAME.DAT's bytes, and the name they hold (none when they are not a name
// this installer writes: a wrong magic, length, check or field).
std::vector<std::uint8_t> install_name_bytes(const InstallName& name);
std::optional<InstallName> parse_install_name(std::span<const std::uint8_t> data);

class Journal {
 public:
  // Becomes the active journal of the process (one at a time), for the run
  // in the game directory that `tree` holds. Nothing is written to the game
  // tree before the first record. With `keep_restore_point` false the run
  // leaves no restore point behind.
  explicit Journal(PinnedTree& tree, bool keep_restore_point = true);
  // The same with a tree of its own for `game_dir` (a run of one worker).
  explicit Journal(std::string game_dir, bool keep_restore_point = true);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Writes the records and makes them durable. A failure (named with the
  // journal's path) when they could not be written: the changes they
  // describe must not go ahead.
  Status record(const std::vector<JournalRecord>& records);
  // The same for one record, kept without a copy.
  Status record(JournalRecord&& record);
  // Starts the journal of the run when nothing has yet: its folder and file
  // are made and on disk. A failure when they cannot be, or when the journal
  // takes no more records.
  Status ready();
  // Records that the temporary file `path` (in the form the records keep) is
  // about to be made; the record is written, not synced (it reaches the
  // disk with the next record that is). Once it is written the run needs no
  // other for that name: a failed step removes every temporary file the run
  // has recorded, and the restore of a killed run removes every file of a
  // temporary name, recorded or not. A name that later becomes a file put
  // in place is recorded afresh.
  Status record_temporary(const std::string& path);
  // The game directory and its folders, held for the run: every file the
  // run touches is reached through them.
  PinnedTree& tree() { return *tree_; }
  // The run's folder (IXTROVE\Pnnnnnnn), once the first record made it.
  const Directory& run_folder() const { return folder_; }
  // The name for the next file moved aside ("00000001.OLD").
  std::string next_aside_name();

  // Ends a step. A failed step (`step` a failure) has its records taken
  // back, so every game file is as it was before the step. Returns `step`.
  Status end_step(Status step);
  // The name the restore point of this run keeps (NAME.DAT).
  void name_install(InstallName name) { name_ = std::move(name); }
  // Leaves the run as a kill would: the journal stays on disk, closed with
  // the held files, for restore_interrupted_install to take back.
  void leave_for_restore();
  // Whether the run was ended (finish or leave_for_restore).
  bool finished() const { return finished_; }
  // Whether a step that was done changed the file `path` (below the game
  // directory, any case).
  bool changed(std::string_view path) const;
  // Ends the run: the journal is dropped. A failure when it could not be:
  // then it stays and the next start takes the whole run back.
  Status finish();

 private:
  Status start();
  // Writes the records behind the last ones; a failure when they could not be.
  Status write_records(std::span<const JournalRecord> records);
  // Once records_ from `first` on are written: makes them durable (a sync)
  // and brings the run's temporary names up to date with them.
  Status made_durable(std::size_t first);

  std::unique_ptr<PinnedTree> own_tree_;  // the tree of a journal made with a game directory
  PinnedTree* tree_;
  Directory folder_;        // IXTROVE\Pnnnnnnn, once started
  std::string folder_name_;  // its name in the journal folder
  File file_;
  std::uint64_t end_ = 0;
  std::uint64_t step_start_ = 0;  // where the records of the step in progress begin
  std::vector<JournalRecord> records_;    // the records of the step in progress
  std::vector<JournalRecord> done_;       // the records of the steps that were done
  std::vector<std::string> temporaries_;  // names of durable temporary records
  std::vector<std::uint8_t> encoded_;     // the bytes of the records being written
  bool keep_restore_point_ = true;
  bool journal_is_point_ = true;  // the file holds the records of the done steps alone
  std::uint32_t asides_ = 0;
  std::optional<InstallName> name_;
  bool unsynced_ = false;  // the file was changed since its last sync
  bool refuse_ = false;  // a record could not be written whole
  Status refusal_;       // why, when a system call said so
  bool keep_ = false;    // a step could not be taken back: the next start must
  bool finished_ = false;
  // The journal file's path below the game directory (for a failure).
  std::string journal_path() const;
  // What a journal that takes no more records says to each.
  Status refusal() const;
};


// What taking a restore point back needs to know of the game's save file: its
// checksum tail is not compared or restored, it is written anew.
struct SaveFileRule {
  std::string path;  // below the game directory ("F1GSTATE.SAV")
  std::uint32_t tail_size = 0;
  std::function<bool(std::string_view dos_path)> rewrite_tail;
};

// Looks for the journal of an interrupted run in the game directory and takes
// that run back, every file to its state before it; an undo that was
// interrupted is finished. Each file is compared with what the run left
// first, and one changed since is left alone (F1GSTATE.SAV: its checksum
// tail is not compared, and is written anew). Prints the status line
// "Restoring an Interrupted Install" (or "Finishing an Interrupted Undo")
// with its dots and verdict, and an empty line, only when it finds one.
// False when the restore refused or failed, with lines on standard error:
// a journal, point or undo list that does not pass its checks changes
// nothing; a failed write leaves the journal for the next try; files that
// could not be put back (changed, missing, a directory in the way) are named
// and the folder is kept aside. Leftovers of a run that ended while dropping
// its journal are removed silently.
// The journal folder and its run folders are reached through `tree`; one
// that is a link has been refused before (check_journal_folder).
bool restore_interrupted_install(PinnedTree& tree, const SaveFileRule& save_rule = {});

// Takes the newest restore point back (-U): every file to its state before
// that install, one status line per file ("Done!", "Error!" or "Changed Since
// Install!" for a file that is no longer as the install left it, which is
// left alone), then a summary line. Returns the exit code: 0 when every file
// came back, 1 otherwise, and 1 with "Nothing To Undo!" when there is no
// restore point. The point goes once its files are back; what a file left
// alone replaced (its moved-aside original, its old bytes) is kept aside with
// the point's folder, and a line on standard error says where.
int undo_last_install(PinnedTree& tree, const SaveFileRule& save_rule);

// -L: the kept installs, newest first, one line each (number, date and time,
// installer, first message line, how many files), or a line saying there
// are none. Reads no package and changes nothing. Returns 0.
int list_installs(PinnedTree& tree);

// The length and XXH3 digest of a file's bytes; false when it cannot be read.
bool fingerprint_file(std::string_view native_path, std::uint64_t& size, std::uint64_t& digest);
// The same for a file opened already (read from where it stands, then closed).
bool fingerprint_file(File file, std::uint64_t& size, std::uint64_t& digest);

// ---- What is read back from the game folder ----
//
// A journal, a restore point or an undo list may come from anywhere (game
// folders travel as archives, IXTROVE included), so each is checked whole
// before anything is taken back: every record names a file this installer
// writes, in the place it writes it, with sizes no add-on can exceed.

enum class StateFileKind {
  JOURNAL,        // JOURNAL.$: written record by record; a torn last record is no record
  RESTORE_POINT,  // POINT.DAT: whole or refused
  UNDO_LIST,      // UNDO.$: whole or refused; TEMPORARY records naming point files
};

// The most an install can record, from the largest add-on: 4 jam kinds of
// 255 entries (a placed file each, and a temporary name), both cockpits (a
// temporary, a picture and their tables), 100 sound effects in one new
// catalogue, and the places car/driver data, game settings, cockpit tables
// and the checksum write in GP2.EXE and F1GSTATE.SAV (under 200 ranges of
// about 5 KB in all for a whole add-on; the caps leave room over that).
constexpr std::size_t MAX_RANGE_RECORDS = 4096;
constexpr std::size_t MAX_STATE_RECORDS = 2 * 4 * 255 + 2 * 3 + 2 + MAX_RANGE_RECORDS;
constexpr std::size_t MAX_RANGE_BYTES = 64 * 1024;         // one range's old bytes
constexpr std::size_t MAX_RANGE_BYTES_TOTAL = 256 * 1024;  // the old bytes of all ranges
constexpr std::size_t MAX_RECORD_PATH = 9 + 255;           // "GAMEJAMS\" and a jam name
// Kind, length, path, moved-aside name, size and digest, CRC-32; then the
// bytes of the ranges (old and new).
constexpr std::size_t MAX_STATE_FILE_BYTES =
    8 + MAX_STATE_RECORDS * (1 + 4 + 2 + MAX_RECORD_PATH + 2 + 12 + 16 + 4) + MAX_RANGE_RECORDS * 8 +
    2 * MAX_RANGE_BYTES_TOTAL;

// The records of a state file, or why it is refused (`refusal` not empty,
// no records). The refusal is a phrase that follows the file's name.
struct StateRecords {
  std::vector<JournalRecord> records;
  std::string refusal;
};

// Decodes and checks a state file's bytes. Nothing larger than
// MAX_STATE_FILE_BYTES is looked at. Every record returned passes
// record_refusal.
StateRecords parse_state_records(std::span<const std::uint8_t> data, StateFileKind kind);
// Reads a state file, never more than MAX_STATE_FILE_BYTES of it, and
// decodes it as parse_state_records does.
StateRecords read_state_file(std::string_view native_path, StateFileKind kind);
// Why one decoded record cannot stand in a state file of `kind`, or empty: a
// path other than GP2.EXE, F1GSTATE.SAV, GAMEJAMS\<plain jam name>,
// BITMAPS\CPITHI.PCX, BITMAPS\CPITLOW.PCX, SOUND\SAMPLE.CAT and the
// temporary names with a group's numbers (each in any case, with '\' or
// '/'), a record kind that
// file is never written by, a moved-aside name other than "nnnnnnnn.OLD",
// a range that is empty, longer than MAX_RANGE_BYTES or past 4 GiB.
std::string record_refusal(const JournalRecord& record, StateFileKind kind);
// The bytes of a state file holding `records` (as the installer writes them).
std::vector<std::uint8_t> state_file_bytes(const std::vector<JournalRecord>& records);

// What a test reads back: the records of a journal file, up to the first one
// that is not whole; none when the file is refused.
std::vector<JournalRecord> read_journal(std::string_view native_journal_path);

}  // namespace ixtrove

#endif  // IXTROVE_JOURNAL_JOURNAL_H_
