// What the installer reads back from a game folder (a journal, a restore
// point, an undo list) is a stranger's input: game folders travel as
// archives, IXTROVE included. Hostile folders are planted beside a victim
// folder that must stay byte for byte, and every one is refused before
// anything changes; well-formed state of the same shapes is still played
// back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/write_path.h"
#include "package/package.h"
#include "standin/game_tree.h"
#include "support/installer_run.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::RunResult;
using testing::TempDir;

// The offset, byte and fingerprint fields keep their defaults, as a temporary file is described by
// its path alone.
JournalRecord temporary(std::string path) {
  JournalRecord record;
  record.kind = RecordKind::TEMPORARY;
  record.path = std::move(path);
  return record;
}

// Playing a range back puts old_bytes at offset, where the file now holds new_bytes. For example,
// "AB" as old bytes at offset 100 of GP2.EXE leaves 'A' at 100 and 'B' at 101.
JournalRecord range(std::string path, std::uint32_t offset, Bytes old_bytes, Bytes new_bytes) {
  JournalRecord record;
  record.kind = RecordKind::RANGE;
  record.path = std::move(path);
  record.offset = offset;
  record.old_bytes = std::move(old_bytes);
  record.new_bytes = std::move(new_bytes);
  return record;
}

// Serves both ASIDE and CREATED. The aside name is relative to the run folder and stays empty for
// a created file. Size and digest may stay 0 in records that are refused or never reached; a
// record meant to be played back gets real ones through fingerprinted().
JournalRecord placed(RecordKind kind, std::string path, std::string aside = {}, std::uint64_t size = 0,
                     std::uint64_t digest = 0) {
  JournalRecord record;
  record.kind = kind;
  record.path = std::move(path);
  record.aside = std::move(aside);
  record.new_size = size;
  record.new_digest = digest;
  return record;
}

// The three texts are compared with the whole of standard output, so they also prove that nothing
// is printed after the refusal. Which one applies shows which state file was taken up: JOURNAL.$,
// UNDO.$ beside a point, or POINT.DAT alone under -U.
const std::string REFUSED_RESTORE =
    "Restoring an Interrupted Install...Error!\n\nFailed to Patch all of the Game Files!\n";
const std::string REFUSED_UNDO_FINISH =
    "Finishing an Interrupted Undo...Error!\n\nFailed to Patch all of the Game Files!\n";
// No file name stands between the two lines, unlike in an undo that works: the point is refused
// before its first file is taken up.
const std::string REFUSED_POINT = "Undoing Last Install\n\nFailed to Undo all of the Game Files!\n";

// Each test gets its own temporary directory with the game, the victim folder and the installer
// side by side, so "../victim" from the game directory reaches the victim. Tests plant state files
// in the game's first run folder, run the installer as a separate program and compare what is on
// disk before and after.
class GameStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::make_game_tree(game());
    fs::create_directories(victim() / "dir");
    // The file names follow the record letters used in the case table. "victim r" begins with
    // "vict", the new bytes of the outside R records, so those records match the file they aim at
    // and cannot be turned down merely for a mismatch.
    for (const char* name : {"t", "r", "a", "c"}) testing::write_file(victim() / name, std::string("victim ") + name);
    testing::write_file(victim() / "dir" / "inside", "inside");
    PackageContents contents;
    contents.message = message_text("State");
    // One jam gives a run without -U something to install, under a name the game already has.
    contents.car_jams = {JamItem{"WILLIAMS.JAM", standin::filler_bytes(500, 7), 0, 0}};
    testing::make_installer(installer(), contents);
  }

  fs::path game() const { return dir_.path() / "GP2"; }
  fs::path victim() const { return dir_.path() / "victim"; }
  fs::path installer() const { return dir_.path() / "ADDON.EXE"; }
  // Asides are resolved from here: "../../../victim/dir" climbs through IXTROVE and GP2 to the
  // temporary directory and then down into the victim.
  fs::path folder() const { return game() / "IXTROVE" / "P0000001"; }

  // The program runs in the temporary directory, which is what makes the relative argument "GP2"
  // name game(). Switches follow the game directory.
  RunResult run(const std::vector<std::string>& switches = {}) {
    std::vector<std::string> args = {"./ADDON.EXE", "GP2"};
    args.insert(args.end(), switches.begin(), switches.end());
    return testing::run_program(installer().string(), args, dir_.path());
  }

  // The bytes come from the installer's own state_file_bytes, so a planted file is well formed and
  // a refusal has to come from what its records say. An empty list still makes the folder and a
  // file without records, which the size cases then stretch.
  void plant(const std::string& name, const std::vector<JournalRecord>& records) {
    fs::create_directories(folder());
    const std::vector<std::uint8_t> bytes = state_file_bytes(records);
    testing::write_file(folder() / name, Bytes(bytes.begin(), bytes.end()));
  }

  // An undo list shares the record format of the journal: one TEMPORARY record for each path, of
  // which the path is what matters.
  void plant_undo_list(const std::vector<std::string>& paths) {
    std::vector<JournalRecord> records;
    for (const std::string& path : paths) records.push_back(temporary(path));
    plant("UNDO.$", records);
  }

  // The length and digest a record must hold for `path`'s bytes as they stand.
  JournalRecord fingerprinted(RecordKind kind, const std::string& path, std::string aside = {}) {
    // The file is read at the moment of the call, so it must already hold its installed bytes. For
    // ASIDE that is the file now in place, not the older one kept under the aside name. EXPECT is
    // used because gtest's ASSERT macros cannot stand in a function that returns a value.
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
    EXPECT_TRUE(fingerprint_file((game() / path).string(), size, digest)) << path;
    return placed(kind, path, std::move(aside), size, digest);
  }

  // A memory file system, where there is one, keeps the many installer runs quick.
  TempDir dir_{fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};
};

TEST_F(GameStateTest, HostileStateIsRefusedBeforeAnythingChanges) {
  const std::string outside = (victim() / "c").string();
  struct Case {
    const char* what;
    std::vector<JournalRecord> journal;  // JOURNAL.$ when not empty
    std::vector<JournalRecord> point;    // POINT.DAT when not empty
    std::vector<std::string> undo;       // UNDO.$ when not empty
    bool undo_switch = false;            // run with -U
    std::string refusal;                 // what standard error must say
  };
  const std::string exe = "GP2.EXE";
  // Some cases rest on their numbers. Two bytes at STANDIN_EXE_SIZE - 1 end one byte past the
  // file. Two bytes at 0xFFFFFFFF end at 0x100000001, which would wrap to 1 in 32 bits. The path
  // with a NUL is given its length, 11 + 1 + 14 = 26, because a string built from the bare literal
  // would stop at the NUL and lose the GAMEJAMS part behind it.
  const std::vector<Case> cases = {
      {"T outside", {temporary("../victim/t")}, {}, {}, false, "never makes as a temporary file"},
      {"T a jam that is no temporary", {temporary("GAMEJAMS/WILLIAMS.JAM")}, {}, {}, false, "temporary"},
      {"T a numbered temporary past the last", {temporary("GAMEJAMS/J64 .$")}, {}, {}, false, "temporary"},
      {"T a numbered temporary with a leading zero", {temporary("GAMEJAMS/J01 .$")}, {}, {}, false, "temporary"},
      {"T a numbered temporary in another folder", {temporary("BITMAPS/J1 .$")}, {}, {}, false, "temporary"},
      {"T a numbered temporary without its blank", {temporary("SOUND/S1.$")}, {}, {}, false, "temporary"},
      {"R outside", {range("../victim/r", 0, testing::bytes_of("EVIL"), testing::bytes_of("vict"))}, {}, {},
       false, "never writes in place"},
      {"R on a jam", {range("GAMEJAMS/WILLIAMS.JAM", 0, {1}, {2})}, {}, {}, false, "never writes in place"},
      {"R past the end of GP2.EXE", {range(exe, standin::STANDIN_EXE_SIZE - 1, {1, 2}, {3, 4})}, {}, {}, false,
       "bytes long"},
      {"R past 4 GiB", {range(exe, 0xFFFFFFFF, {1, 2}, {3, 4})}, {}, {}, false, "4 GiB"},
      {"A puts a shipped file outside", {placed(RecordKind::ASIDE, "../victim/new", "00000001.OLD")}, {}, {},
       false, "never puts in place"},
      {"A brings an outside directory in", {placed(RecordKind::ASIDE, "GAMEJAMS/X.JAM", "../../../victim/dir")},
       {}, {}, false, "moved-aside"},
      {"A takes another run's file",
       {placed(RecordKind::ASIDE, "GAMEJAMS/X.JAM", "../P0000002/00000001.OLD")}, {}, {}, false, "moved-aside"},
      {"C outside", {placed(RecordKind::CREATED, "../victim/c")}, {}, {}, false, "never puts in place"},
      {"C absolute", {placed(RecordKind::CREATED, outside)}, {}, {}, false, "never puts in place"},
      {"C with a drive", {placed(RecordKind::CREATED, "C:\\victim\\c")}, {}, {}, false, "never puts in place"},
      {"C a device", {placed(RecordKind::CREATED, "GAMEJAMS\\NUL")}, {}, {}, false, "never puts in place"},
      {"C through GAMEJAMS", {placed(RecordKind::CREATED, "GAMEJAMS/../../victim/c")}, {}, {}, false,
       "never puts in place"},
      {"NUL in a path", {placed(RecordKind::CREATED, std::string("../victim/c\0GAMEJAMS/X.JAM", 26))}, {}, {},
       false, "NUL"},
      {"point and undo list: C outside", {}, {placed(RecordKind::CREATED, "../victim/c")}, {"../victim/c"}, false,
       "never puts in place"},
      {"point and undo list: R outside",
       {},
       {range("../victim/r", 0, testing::bytes_of("EVIL"), testing::bytes_of("vict"))},
       {"../victim/r"},
       false,
       "never writes in place"},
      {"undo list outside a good point",
       {},
       {placed(RecordKind::CREATED, "GAMEJAMS/NEW.JAM")},
       {"../victim/c"},
       false,
       "never changes"},
      {"undo list names a file the point lacks",
       {},
       {placed(RecordKind::CREATED, "GAMEJAMS/NEW.JAM")},
       {"GAMEJAMS/OTHER.JAM"},
       false,
       "does not hold"},
      {"-U: A outside", {}, {placed(RecordKind::ASIDE, "../victim/a", "00000001.OLD")}, {}, true,
       "never puts in place"},
      {"-U: R outside", {}, {range("../victim/r", 0, testing::bytes_of("EVIL"), testing::bytes_of("vict"))}, {},
       true, "never writes in place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // State left by the case before would otherwise be read together with this one's.
    fs::remove_all(game() / "IXTROVE");
    if (!c.journal.empty()) plant("JOURNAL.$", c.journal);
    if (!c.point.empty()) plant("POINT.DAT", c.point);
    if (!c.undo.empty()) plant_undo_list(c.undo);
    // The aside file exists in each case, so an ASIDE record that names it is not refused just
    // because the file is missing. The folder is there by now, as each case plants a journal or a
    // point.
    testing::write_file(folder() / "00000001.OLD", "attacker's bytes");
    // Taken after planting, so the planted state files count as part of the game and must survive
    // the refusal too.
    const auto game_before = testing::entries_below(game());
    const auto victim_before = testing::entries_below(victim());
    RunResult result = run(c.undo_switch ? std::vector<std::string>{"-U"} : std::vector<std::string>{});
    // The order of this choice is the installer's: a journal comes first, then an unfinished undo,
    // which a run without -U also takes up, and the point by itself last.
    EXPECT_EQ(result.out, !c.journal.empty() ? REFUSED_RESTORE : !c.undo.empty() ? REFUSED_UNDO_FINISH : REFUSED_POINT);
    EXPECT_EQ(result.exit_code, 1);
    // The case's own reason must be there besides the general message below; without it, a case
    // refused for some other reason would still pass.
    EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("IXTROVE\\P0000001 was not made by this installer"), std::string::npos) << result.err;
    EXPECT_EQ(testing::entries_below(victim()), victim_before);
    EXPECT_EQ(testing::entries_below(game()), game_before);
  }
}

// Sizes no install reaches, and files that are no state file at all: each
// refused at once, whatever it would cost to read (the runs end within the
// test's time, which is all a unit test measures; bench/ has no case here).
TEST_F(GameStateTest, HugeAndMalformedStateFilesAreRefusedWithoutReadingThem) {
  const Bytes exe = testing::read_file(game() / "GP2.EXE");
#ifdef _WIN32
  // Wine makes no file of a tebibyte; one far above the cap shows the same.
  const std::uintmax_t huge = std::uintmax_t{64} << 20;
#else
  // The 1 has to be widened before the shift, since shifting a 32-bit int by 40 is undefined.
  const std::uintmax_t huge = std::uintmax_t{1} << 40;
#endif
  // State is planted by a function rather than held as records, because several cases stretch or
  // cut the file after writing it. The functions capture locals by reference and so must run
  // within this test.
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool undo_switch;
    std::string out;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a sparse JOURNAL.$ of 1 TiB",
       [&] {
         // Written first as a proper file without records, so that its beginning is right and its
         // size is what gets it refused.
         plant("JOURNAL.$", {});
         fs::resize_file(folder() / "JOURNAL.$", huge);
       },
       false, REFUSED_RESTORE, "larger than any"},
      {"a sparse POINT.DAT of 4 GiB",
       [&] {
         plant("POINT.DAT", {});
         // On Linux this is 4 GiB, or 2^32, a length whose low 32 bits are all zero; on Windows
         // the smaller huge applies.
         fs::resize_file(folder() / "POINT.DAT", std::min(huge, std::uintmax_t{4} << 30));
       },
       true, REFUSED_POINT, "larger than any"},
      {"200,000 one-byte ranges in POINT.DAT",
       [&] {
         std::vector<JournalRecord> records;
         // Old and new byte are the same and match the file, so no record is wrong in itself and
         // the total size decides. GP2.EXE must have at least 200,000 bytes for exe[i] to stay in
         // range.
         for (std::uint32_t i = 0; i < 200000; ++i) records.push_back(range("GP2.EXE", i, {exe[i]}, {exe[i]}));
         plant("POINT.DAT", records);
       },
       true, REFUSED_POINT, "larger than any"},
      {"more records than any install makes",
       [&] {
         std::vector<JournalRecord> records;
         // The <= makes one record more than the limit. The path is short so that the file stays
         // under the size cap and the count is what refuses it.
         for (std::size_t i = 0; i <= MAX_STATE_RECORDS; ++i) records.push_back(temporary(std::string(JAM_TEMPORARY)));
         plant("POINT.DAT", records);
       },
       true, REFUSED_POINT, "more records"},
      {"an interrupted undo of 80,000 files",
       [&] {
         std::vector<JournalRecord> records;
         std::vector<std::string> paths;
         for (int i = 0; i < 80000; ++i) {
           // Counting from 100000 keeps the names distinct and equally long, N100000 to N179999.
           paths.push_back("GAMEJAMS/N" + std::to_string(100000 + i) + ".JAM");
           records.push_back(placed(RecordKind::CREATED, paths.back()));
         }
         plant("POINT.DAT", records);
         plant_undo_list(paths);
       },
       false, REFUSED_UNDO_FINISH, "larger than any"},
      {"a torn POINT.DAT",
       [&] {
         plant("POINT.DAT", {placed(RecordKind::CREATED, "GAMEJAMS/NEW.JAM")});
         // One missing byte is enough to refuse a restore point, whereas a journal broken in its
         // last record is still used up to there.
         fs::resize_file(folder() / "POINT.DAT", fs::file_size(folder() / "POINT.DAT") - 1);
       },
       true, REFUSED_POINT, "cut short or damaged"},
      {"a POINT.DAT of another format",
       [&] {
         fs::create_directories(folder());
         testing::write_file(folder() / "POINT.DAT", "IXTROVE\x01");
       },
       true, REFUSED_POINT, "does not begin"},
      {"JOURNAL.$ is a directory", [&] { fs::create_directories(folder() / "JOURNAL.$"); }, false,
       REFUSED_RESTORE, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game() / "IXTROVE");
    c.plant();
    const auto victim_before = testing::entries_below(victim());
    // GP2.EXE stands for the game here; a snapshot of all its entries would take in the planted
    // file of up to 1 TiB.
    const Bytes exe_before = testing::read_file(game() / "GP2.EXE");
    RunResult result = run(c.undo_switch ? std::vector<std::string>{"-U"} : std::vector<std::string>{});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
    EXPECT_EQ(testing::entries_below(victim()), victim_before);
    EXPECT_EQ(testing::read_file(game() / "GP2.EXE"), exe_before);
    EXPECT_TRUE(fs::exists(folder())) << "a refused folder is left for the player";
  }
}

// The controls: state as the installer writes it, in each record kind, with
// the directory's own spelling of the names, is played back.
TEST_F(GameStateTest, WellFormedStateIsStillPlayedBack) {
  const Bytes fresh_exe = testing::read_file(game() / "GP2.EXE");
  const Bytes original = testing::bytes_of("the jam before the install");
  // What an install would have left: a replaced jam, a new one (named in the
  // case the directory has), bytes of GP2.EXE, a temporary file.
  auto plant_install = [&](const std::string& name) {
    fs::remove_all(game() / "IXTROVE");
    fs::create_directories(folder());
    testing::write_file(folder() / "00000001.OLD", original);
    testing::write_file(game() / "GAMEJAMS" / "new.jam", "made by the install");
    testing::write_file(game() / "GAMEJAMS" / "J .$", "half a jam");
    // Temporary files of a group, one recorded, one whose record the cut
    // lost: both go.
    testing::write_file(game() / "GAMEJAMS" / "J63 .$", "another half");
    testing::write_file(game() / "BITMAPS" / "C1 .$", "half a picture");
    // Kept outside the game, because playing the state back changes GP2.EXE and the second round
    // needs these bytes again.
    testing::write_file(dir_.path() / "exe", testing::read_file(game() / "GP2.EXE"));
    // The files above must be written before this list is built, since fingerprinted() reads them
    // as they stand now.
    std::vector<JournalRecord> records = {
        temporary("GAMEJAMS/J .$"),
        temporary("GAMEJAMS/J63 .$"),
        fingerprinted(RecordKind::ASIDE, "GAMEJAMS/WILLIAMS.JAM", "00000001.OLD"),
        fingerprinted(RecordKind::CREATED, "GAMEJAMS/new.jam"),
        range("GP2.EXE", 100, testing::bytes_of("AB"), Bytes(fresh_exe.begin() + 100, fresh_exe.begin() + 102)),
    };
    // Many small ranges, as many as an install may write.
    for (std::uint32_t i = 0; i + 4 < MAX_RANGE_RECORDS; ++i) {
      // Steps of 1000 keep the ranges apart from one another and from bytes 100 and 101: the first
      // lies at 1000, the next at 2000. GP2.EXE must reach past the last of them.
      const std::uint32_t at = 1000 + i * 1000;
      // The XOR makes the old byte differ from the present one whatever its value, so a range that
      // was not played back would show.
      records.push_back(range("GP2.EXE", at, {static_cast<std::uint8_t>(fresh_exe[at] ^ 0xFF)}, {fresh_exe[at]}));
    }
    plant(name, records);
  };
  auto expect_taken_back = [&] {
    EXPECT_EQ(testing::read_file(game() / "GAMEJAMS" / "WILLIAMS.JAM"), original);
    EXPECT_FALSE(fs::exists(game() / "GAMEJAMS" / "new.jam"));
    const Bytes exe = testing::read_file(game() / "GP2.EXE");
    EXPECT_EQ(exe[100], 'A');
    EXPECT_EQ(exe[101], 'B');
    EXPECT_EQ(exe[1000], fresh_exe[1000] ^ 0xFF);
    // The run folder and IXTROVE itself go once the last state in them has been used up.
    EXPECT_FALSE(fs::exists(game() / "IXTROVE"));
  };

  plant_install("JOURNAL.$");
  // Both steps happen in one run: the journal is restored first, and -U then finds no restore
  // point.
  RunResult restored = run({"-U"});
  EXPECT_EQ(restored.out, "Restoring an Interrupted Install...Done!\n\nNothing To Undo!\n");
  EXPECT_EQ(restored.err, "");
  expect_taken_back();
  // C1 has no record in the journal, so its removal shows that leftovers are also found by name.
  for (const char* temporary : {"GAMEJAMS/J .$", "GAMEJAMS/J63 .$", "BITMAPS/C1 .$"}) {
    EXPECT_FALSE(fs::exists(game() / temporary)) << temporary;
  }

  testing::write_file(game() / "GP2.EXE", testing::read_file(dir_.path() / "exe"));
  // After the first round this jam already equals the original. Other bytes are put in so that the
  // final comparison proves the aside file was really moved back.
  testing::write_file(game() / "GAMEJAMS" / "WILLIAMS.JAM", testing::read_file(game() / "GAMEJAMS" / "FERRARI.JAM"));
  plant_install("POINT.DAT");
  // A finished install leaves no temporary files. Their records stay in the point, and the undo
  // must pass over them without an error or a line of output.
  for (const char* temporary : {"GAMEJAMS/J .$", "GAMEJAMS/J63 .$", "BITMAPS/C1 .$"}) fs::remove(game() / temporary);
  RunResult undone = run({"-U"});
  // Files are named in record order and as the record spells them, and GP2.EXE appears once
  // however many ranges it has.
  EXPECT_EQ(undone.out,
            "Undoing Last Install\n  WILLIAMS.JAM...Done!\n  new.jam...Done!\n  GP2.EXE...Done!\n\n"
            "The Last Install Has Been Undone!\n");
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(undone.exit_code, 0);
  expect_taken_back();
}

// A journal cut in its last record (the run was killed while writing it) is
// read up to it: what comes behind, however well formed, is not used.
TEST_F(GameStateTest, AJournalIsReadUpToItsFirstBrokenRecord) {
  testing::write_file(game() / "GAMEJAMS" / "NEW.JAM", "made by the install");
  // The fingerprint has to match NEW.JAM, as this is the one record that is to be played back.
  std::vector<std::uint8_t> bytes = state_file_bytes({fingerprinted(RecordKind::CREATED, "GAMEJAMS/NEW.JAM")});
  std::vector<std::uint8_t> broken = state_file_bytes({placed(RecordKind::CREATED, "GAMEJAMS/OTHER.JAM")});
  broken.back() ^= 1;  // its check no longer holds
  // Leaving off the first 8 bytes drops the beginning of the second state file, so that its record
  // follows directly on the one before.
  bytes.insert(bytes.end(), broken.begin() + 8, broken.end());
  // This record would have the whole journal refused if it were read, as in the "C outside" case,
  // so the "Done!" below shows that reading stopped before it.
  const std::vector<std::uint8_t> behind = state_file_bytes({placed(RecordKind::CREATED, "../victim/c")});
  bytes.insert(bytes.end(), behind.begin() + 8, behind.end());
  fs::create_directories(folder());
  testing::write_file(folder() / "JOURNAL.$", Bytes(bytes.begin(), bytes.end()));
  const auto victim_before = testing::entries_below(victim());
  RunResult result = run({"-U"});
  EXPECT_EQ(result.out, "Restoring an Interrupted Install...Done!\n\nNothing To Undo!\n");
  // The record ahead of the break was still acted on.
  EXPECT_FALSE(fs::exists(game() / "GAMEJAMS" / "NEW.JAM"));
  EXPECT_EQ(testing::entries_below(victim()), victim_before);
}

}  // namespace
}  // namespace ixtrove
