// The transactional install, end to end: the built installer runs an add-on
// of every kind while the test build's fault switch makes one write-path call
// fail, kills the process there, or stops it; a planted temporary file, a
// second installer and a full disk come on top. After every run each game
// file must be as it was before one of the steps or after it, nothing of the
// installer's may lie outside its journal folder, and a killed run must be
// taken back by the next start, which then installs the add-on whole.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/cockpit.h"
#include "assets/jam.h"
#include "assets/sound_effect.h"
#include "console/console.h"
#include "game/car_data.h"
#include "game/game_settings.h"
#include "game/save_checksum.h"
#include "journal/journal.h"
#include "package/package_writer.h"
#include "platform/file.h"
#include "standin/game_tree.h"
#include "support/installer_run.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::RunResult;
using testing::TempDir;

#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
// The sanitizer build and the Windows one (where starting a process costs
// more) try every third point; the normal build every one.
constexpr int SWEEP_STRIDE = 3;
#else
constexpr int SWEEP_STRIDE = 1;
#endif

#ifdef _WIN32
// A killed run: the fault switch aborts the process, whose exit code is 3.
constexpr int KILLED_EXIT_CODE = 3;
#define environ _environ
#else
constexpr int KILLED_EXIT_CODE = 128 + SIGKILL;
#endif

const std::string RESTORED = "Restoring an Interrupted Install...Done!\n\n";
const std::string UNDO_FINISHED = "Finishing an Interrupted Undo...Done!\n\n";
const std::string IN_USE = "Game Files Are in Use by Another Install!\n";

// A file's contents in short; ABSENT stands for no file.
using Fingerprint = std::uint64_t;
constexpr Fingerprint ABSENT = 0;

Fingerprint fingerprint(const Bytes& bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash == ABSENT ? 1 : hash;
}

// Every entry below `root` that is not a directory (links as links), by its
// relative path.
std::map<std::string, Fingerprint> snapshot(const fs::path& root) {
  std::map<std::string, Fingerprint> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::file_status status = entry.symlink_status();
    if (fs::is_directory(status)) continue;
    const std::string name = fs::relative(entry.path(), root).generic_string();
    files[name] = fs::is_symlink(status) ? 2 : fingerprint(testing::read_file(entry.path()));
  }
  return files;
}

// Runs that sync every file are quick only where syncing costs nothing: a
// memory file system when there is one.
fs::path fast_temporary_base() {
#ifndef _WIN32
  std::error_code error;
  if (fs::is_directory("/dev/shm", error)) return "/dev/shm";
#endif
  return fs::temp_directory_path();
}

bool in_journal_folder(const std::string& name) { return name.rfind("IXTROVE/", 0) == 0; }

Bytes car_body() {
  Bytes body = standin::filler_bytes(CAR_DRIVER_SECTION_SIZE, 21);
  for (int team = 0; team < 20; ++team) {
    body[1060 + team] = static_cast<std::uint8_t>(2 * team + 1);
    body[1080 + team] = static_cast<std::uint8_t>(2 * team + 2);
    body[1140 + team] = static_cast<std::uint8_t>(team % 3 == 0);  // some flips read back held writes
  }
  return body;
}

Bytes tables(std::uint32_t seed) {
  Bytes block(COCKPIT_TABLES_SIZE);
  for (std::size_t i = 0; i < block.size(); i += 4)
    testing::put_le32(block, i, seed * 7919 + static_cast<std::uint32_t>(i));
  return block;
}

// An add-on of every kind: jams that replace stand-in jams and new ones,
// plain and packed, both cockpits, sound effects that grow, shrink and keep
// their slot's length.
PackageContents every_kind() {
  PackageContents contents;
  contents.message = message_text("Every kind");
  contents.car_driver_data = car_body();
  contents.game_settings = standin::filler_bytes(GAME_SETTINGS_SECTION_SIZE, 22);
  contents.car_jams = {JamItem{"WILLIAMS.JAM", standin::filler_bytes(700, 23), 0, 0},
                       JamItem{"NEWCAR.JAM", {0x41, 0xC5, 0x00, 0x42}, 1, 0}};
  contents.helmet_jam = JamItem{"HELMETS.JAM", standin::filler_bytes(300, 24), 0, 0};
  contents.wheel_jams = {JamItem{"WHEELS.JAM", Bytes{}, 0, 0}};
  contents.other_jams = {JamItem{"ROADSIGN.JAM", standin::filler_bytes(333, 25), 0, 0}};
  contents.cockpits = {CockpitItem{1, standin::filler_bytes(900, 26), tables(1)},
                       CockpitItem{0, standin::filler_bytes(700, 27), tables(2)}};
  const std::vector<Bytes> samples = standin::standin_samples();
  contents.sound_effects = {SoundItem{7, standin::filler_bytes(samples[7].size() + 300, 28)},
                            SoundItem{42, Bytes(samples[42].size() / 2, 3)},
                            SoundItem{99, standin::filler_bytes(samples[99].size(), 29)}};
  return contents;
}

// The game rewrites its save as it is played, checksum included: bytes
// [from, from + count) change.
Bytes played_save(Bytes bytes, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) bytes[i] ^= 0x5A;
  const SaveChecksumTail tail = compute_save_checksum(bytes.data(), bytes.size() - 4);
  testing::put_le16(bytes, bytes.size() - 4, tail.byte_sum);
  testing::put_le16(bytes, bytes.size() - 2, tail.rotate_sum);
  return bytes;
}

// The path of the file below `root` that holds `bytes`, or empty.
std::string holder_of(const fs::path& root, const Bytes& bytes) {
  if (!fs::exists(root)) return "";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && testing::read_file(entry.path()) == bytes)
      return fs::relative(entry.path(), root).generic_string();
  }
  return "";
}

// The step lines of a run's output, in order: true for "Done!".
std::vector<bool> verdicts(const std::string& out) {
  std::vector<bool> found;
  std::size_t line_start = 0;
  while (line_start < out.size()) {
    std::size_t line_end = out.find('\n', line_start);
    if (line_end == std::string::npos) line_end = out.size();
    const std::string_view line(out.data() + line_start, line_end - line_start);
    const bool done = line.ends_with("Done!");
    if ((done || line.ends_with("Error!")) && !line.starts_with("Restoring")) found.push_back(done);
    line_start = line_end + 1;
  }
  return found;
}

// A tree's files by name, without the journal folder.
std::map<std::string, Fingerprint> game_files(const fs::path& root) {
  auto files = snapshot(root);
  std::erase_if(files, [](const auto& file) { return in_journal_folder(file.first); });
  return files;
}

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::make_game_tree(fresh());
    testing::make_installer(installer(), contents_);
    make_steps();
    complete_ = after_steps(std::vector<bool>(steps_.size(), true));
    reset_game();
    RunResult clean = run();
    ASSERT_EQ(clean.exit_code, 0) << clean.out;
    ASSERT_EQ(game_files(game()), complete_) << "the run and the steps disagree";
    clean_output_ = clean.out;
  }

  fs::path fresh() const { return dir_.path() / "FRESH"; }
  fs::path game() const { return dir_.path() / "GP2"; }
  fs::path installer() const { return dir_.path() / "ADDON.EXE"; }
  fs::path report() const { return dir_.path() / "fired"; }

  void reset_game() {
    fs::remove_all(game());
    fs::copy(fresh(), game(), fs::copy_options::recursive);
  }

  RunResult run(const std::vector<std::string>& environment = {}) {
    return run_installer_file(installer(), {}, environment);
  }

  // `program` on the game with `switches` after the directory.
  RunResult run_installer_file(const fs::path& program, const std::vector<std::string>& switches,
                               const std::vector<std::string>& environment = {}) {
    std::vector<std::string> args = {"./" + program.filename().string(), "GP2"};
    args.insert(args.end(), switches.begin(), switches.end());
    if (environment.empty()) return testing::run_program(program.string(), args, dir_.path());
    // This process's environment, and the fault switch on top.
    std::vector<std::string> whole(environment);
    for (char** entry = environ; *entry != nullptr; ++entry) whole.emplace_back(*entry);
    return testing::run_program_with_environment(program.string(), args, dir_.path(), whole);
  }

  File stream_of(const Bytes& body) {
    const fs::path path = dir_.path() / ("body" + std::to_string(bodies_++));
    testing::write_file(path, body);
    return File::open_native(path.string(), "rb");
  }

  // The add-on's steps, in the run's order, each applied by its worker (the
  // workers' own tests check what they write; here only the steps matter).
  void make_steps() {
    steps_.push_back([this](const std::string& dir) {
      File body = stream_of(*contents_.car_driver_data);
      return patch_car_data({}, body, dir, 0, true);
    });
    steps_.push_back([this](const std::string& dir) {
      File body = stream_of(*contents_.game_settings);
      return patch_game_settings({}, body, dir, 0, true);
    });
    steps_.push_back([](const std::string& dir) { return write_save_checksum({}, dir + "/F1GSTATE.SAV"); });
    std::vector<JamItem> jams = contents_.car_jams;
    jams.push_back(*contents_.helmet_jam);
    jams.insert(jams.end(), contents_.wheel_jams.begin(), contents_.wheel_jams.end());
    jams.insert(jams.end(), contents_.other_jams.begin(), contents_.other_jams.end());
    for (const JamItem& jam : jams) {
      steps_.push_back([this, jam](const std::string& dir) {
        File body = stream_of(jam.body);
        return install_jam({}, body, jam.name, dir, static_cast<std::uint32_t>(jam.body.size()), jam.packed);
      });
    }
    for (const CockpitItem& cockpit : contents_.cockpits) {
      steps_.push_back([this, cockpit](const std::string& dir) {
        Bytes entry = cockpit.bitmap;
        entry.insert(entry.end(), cockpit.tables.begin(), cockpit.tables.end());
        File body = stream_of(entry);
        Status installed =
            install_cockpit_bitmap({}, body, dir, cockpit.detail, static_cast<std::uint32_t>(cockpit.bitmap.size()));
        return installed ? patch_cockpit_tables({}, body, dir, cockpit.detail) : installed;
      });
    }
    for (const SoundItem& sound : contents_.sound_effects) {
      steps_.push_back([this, sound](const std::string& dir) {
        File body = stream_of(sound.body);
        const SoundEffect effect{sound.sample_number, static_cast<std::uint32_t>(sound.body.size()), 0};
        Status installed;
        install_sound_effects({}, body, dir, std::span(&effect, 1),
                              [&](Status status) { installed = std::move(status); });
        return installed;
      });
    }
  }

  // The tree the fresh one becomes when exactly the steps marked done are
  // applied, and the others leave every file as it was.
  const std::map<std::string, Fingerprint>& after_steps(const std::vector<bool>& done) {
    auto known = trees_.find(done);
    if (known != trees_.end()) return known->second;
    const fs::path tree = dir_.path() / "STEPS";
    fs::remove_all(tree);
    fs::copy(fresh(), tree, fs::copy_options::recursive);
    testing::ConsoleCapture quiet;
    for (std::size_t i = 0; i < steps_.size() && i < done.size(); ++i) {
      if (done[i]) {
        EXPECT_TRUE(steps_[i](tree.string())) << "step " << i;
      }
    }
    return trees_[done] = snapshot(tree);
  }

  // Empty when the game tree is what the run's verdicts say it must be: the
  // steps that said "Done!" applied, those that said "Error!" not, and
  // nothing of the installer's outside the journal folder. Else what differs.
  std::string damage(const std::string& out) {
    const auto& expected = after_steps(verdicts(out));
    const auto now = game_files(game());
    for (const auto& [name, print] : now) {
      auto it = expected.find(name);
      if (it == expected.end()) return "stray file " + name;
      if (it->second != print) return name + " differs";
    }
    for (const auto& [name, print] : expected) {
      if (now.count(name) == 0) return name + " is missing";
    }
    return "";
  }

  // The whole install, and no journal left (restore points may stay).
  bool complete() const { return game_files(game()) == complete_ && !journal_left(); }

  // A journal in a run folder (a folder kept aside, IXTROVE/Knnnnnnn, is
  // read by no start).
  bool journal_left() const {
    if (!fs::exists(game() / "IXTROVE")) return false;
    for (const auto& entry : fs::directory_iterator(game() / "IXTROVE")) {
      if (entry.path().filename().string().starts_with("P") && fs::exists(entry.path() / "JOURNAL.$")) return true;
    }
    return false;
  }

  TempDir dir_{fast_temporary_base()};
  PackageContents contents_ = every_kind();
  std::vector<std::function<Status(const std::string&)>> steps_;
  std::map<std::vector<bool>, std::map<std::string, Fingerprint>> trees_;
  std::map<std::string, Fingerprint> complete_;
  std::string clean_output_;
  int bodies_ = 0;
};

struct Counts {
  int points = 0;
  int damaged = 0;
  int false_successes = 0;
};

#ifdef IXTROVE_FAULT_INJECTION

TEST_F(TransactionTest, FailingAnyCallLeavesEveryFileAtAStepBoundary) {
  Counts counts;
  int k = 1;
  for (; k < 100000; k += SWEEP_STRIDE) {
    reset_game();
    fs::remove(report());
    RunResult result = run({"IXTROVE_FAULT=fail:" + std::to_string(k), "IXTROVE_FAULT_REPORT=" + report().string()});
    if (!fs::exists(report())) {
      // Past the last counted call: a whole, clean install.
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.out, clean_output_);
      EXPECT_TRUE(complete());
      break;
    }
    ++counts.points;
    SCOPED_TRACE("call " + std::to_string(k) + " failed");
    // A failed run says why, in the words of the error the switch gave.
    if (result.exit_code == 0) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_TRUE(result.err.find("No space left on device") != std::string::npos ||
                  result.err.find("Input/output error") != std::string::npos)
          << result.err;
    }
    const std::string wrong = damage(result.out);
    if (!wrong.empty()) {
      ++counts.damaged;
      ADD_FAILURE() << wrong << "\n" << result.out;
    }
    const bool whole = complete();
    if (result.exit_code == 0 && !whole) {
      ++counts.false_successes;
      ADD_FAILURE() << "success reported for an incomplete install\n" << result.out;
    }
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.exit_code;
    // A single failure is always taken back: no journal is left for later.
    EXPECT_FALSE(journal_left());
  }
  std::printf("failing calls: %d points tried (every %d of %d), %d damaged, %d false successes\n", counts.points,
              SWEEP_STRIDE, k - 1, counts.damaged, counts.false_successes);
  // The sweep went through the whole install, over a hundred counted calls
  // (every one of them, or every third).
  EXPECT_GT(k - 1, 60);
}

TEST_F(TransactionTest, KilledRunIsTakenBackAtTheNextStart) {
  Counts counts;
  int restored = 0;
  int k = 1;
  for (; k < 100000; k += SWEEP_STRIDE) {
    reset_game();
    RunResult killed = run({"IXTROVE_FAULT=kill:" + std::to_string(k)});
    if (killed.exit_code != KILLED_EXIT_CODE) {
      EXPECT_EQ(killed.exit_code, 0);
      EXPECT_TRUE(complete());
      break;
    }
    ++counts.points;
    SCOPED_TRACE("killed at call " + std::to_string(k));
    const bool left = journal_left();
    RunResult next = run();
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.out, (left ? RESTORED : "") + clean_output_);
    restored += left ? 1 : 0;
    const bool whole = complete();
    if (!whole) {
      ++counts.damaged;
      ADD_FAILURE() << "not the complete install after the next run: " << damage(next.out);
    }
    if (next.exit_code == 0 && !whole) ++counts.false_successes;
    EXPECT_EQ(next.exit_code, 0);
  }
  std::printf("killed runs: %d points tried (every %d of %d), %d restored, %d damaged, %d false successes\n",
              counts.points, SWEEP_STRIDE, k - 1, restored, counts.damaged, counts.false_successes);
  EXPECT_GT(restored, 0);
}

TEST_F(TransactionTest, RestoreThatCannotPutAFileBackTakesBackTheRestAndKeepsTheFolderAside) {
  // Killed once the first jam has moved aside.
  const fs::path aside = game() / "IXTROVE" / "P0000001" / "00000001.OLD";
  int k = 1;
  for (; k < 1000; ++k) {
    reset_game();
    ASSERT_EQ(run({"IXTROVE_FAULT=kill:" + std::to_string(k)}).exit_code, KILLED_EXIT_CODE);
    if (fs::exists(aside)) break;
  }
  ASSERT_TRUE(fs::exists(aside));
  const Bytes original = testing::read_file(aside);
  // A directory where the jam must go back cannot be replaced.
  const fs::path jam = game() / "GAMEJAMS" / "WILLIAMS.JAM";
  fs::remove(jam);
  fs::create_directories(jam / "KEEP");
  RunResult failed = run();
  EXPECT_EQ(failed.out, "Restoring an Interrupted Install...Error!\n\nFailed to Patch all of the Game Files!\n");
  std::string err = failed.err;
  std::erase(err, '\r');  // standard error is a text stream on Windows
  EXPECT_EQ(err,
            "  GAMEJAMS\\WILLIAMS.JAM is a directory and was not put back; what it replaced is kept in "
            "IXTROVE\\K0000001.\n"
            "  The rest was taken back; IXTROVE\\K0000001 keeps the records and the files the run moved aside "
            "(remove it once you no longer need them).\n");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_FALSE(fs::exists(game() / "IXTROVE" / "P0000001"));
  EXPECT_EQ(testing::read_file(game() / "IXTROVE" / "K0000001" / "00000001.OLD"), original);
  auto expected = game_files(fresh());
  expected.erase("GAMEJAMS/WILLIAMS.JAM");
  auto now = game_files(game());
  now.erase("GAMEJAMS/WILLIAMS.JAM/KEEP");
  EXPECT_EQ(now, expected) << "every other file taken back";

  // Later starts are not held up by it, and leave the kept folder alone.
  fs::remove_all(jam);
  RunResult next = run();
  EXPECT_EQ(next.out, clean_output_);
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_TRUE(complete());
  EXPECT_EQ(testing::read_file(game() / "IXTROVE" / "K0000001" / "00000001.OLD"), original);
}

TEST_F(TransactionTest, ASavePlayedAfterAKilledRunKeepsItsProgressAndGetsAValidChecksum) {
  // Killed once the checksum step's record is in the journal.
  const fs::path journal = game() / "IXTROVE" / "P0000001" / "JOURNAL.$";
  const Bytes fresh_save = testing::read_file(fresh() / "F1GSTATE.SAV");
  bool checksum_recorded = false;
  for (int k = 1; k < 1000 && !checksum_recorded; ++k) {
    reset_game();
    ASSERT_EQ(run({"IXTROVE_FAULT=kill:" + std::to_string(k)}).exit_code, KILLED_EXIT_CODE);
    for (const JournalRecord& record : read_journal(journal.string())) {
      checksum_recorded = checksum_recorded || (record.kind == RecordKind::RANGE && record.path == "F1GSTATE.SAV" &&
                                                record.offset + 4 == fresh_save.size());
    }
  }
  ASSERT_TRUE(checksum_recorded);
  // The player starts the game: the save is rewritten in bytes the run did
  // not write, with the checksum of everything it now holds.
  testing::write_file(game() / "F1GSTATE.SAV", played_save(testing::read_file(game() / "F1GSTATE.SAV"), 100, 50));
  RunResult next = run_installer_file(installer(), {"-U"});
  EXPECT_EQ(next.out, RESTORED + "Nothing To Undo!\n");
  EXPECT_EQ(next.err, "");
  // The run's places went back, the player's stayed, the checksum holds.
  EXPECT_TRUE(testing::read_file(game() / "F1GSTATE.SAV") == played_save(fresh_save, 100, 50));
  EXPECT_TRUE(verify_save_checksum({}, (game() / "F1GSTATE.SAV").string()));
  auto expected = game_files(fresh());
  auto now = game_files(game());
  expected.erase("F1GSTATE.SAV");
  now.erase("F1GSTATE.SAV");
  EXPECT_EQ(now, expected);
}

// Stopping and going on (SIGSTOP, SIGCONT) is POSIX's.
#ifndef _WIN32
TEST_F(TransactionTest, SecondInstallerIsRefusedWhileTheFirstRuns) {
  reset_game();
  // The first installer stops in the middle of its run, holding the lock.
  pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
    ::putenv(const_cast<char*>("IXTROVE_FAULT=stop:40"));
    ::execl(installer().c_str(), "./ADDON.EXE", "GP2", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the first installer ended before its 40th call";
  const auto during = snapshot(game());

  RunResult second = run();
  EXPECT_EQ(second.out, IN_USE);
  EXPECT_EQ(second.err, "  Another installer is working on GP2: let it finish, then start this one again.\n");
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(snapshot(game()), during) << "the refused installer wrote";

  ::kill(first, SIGCONT);
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(complete());
}
#endif

#endif  // IXTROVE_FAULT_INJECTION

TEST_F(TransactionTest, PlantedTemporaryLinksAreNeverWrittenThrough) {
  const fs::path outside = dir_.path() / "OUTSIDE";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> symlinks;  // temporary name, outside file
    std::string hard_link_to;                                   // a jam the add-on leaves alone
  };
  const std::vector<Case> cases = {
      {"J .$, C .$ and S .$ link outside the tree",
       {{"GAMEJAMS/J .$", "jam"}, {"BITMAPS/C .$", "picture"}, {"SOUND/S .$", "catalogue"}},
       ""},
      {"J .$ is a hard link to another jam", {}, "GAMEJAMS/FERRARI.JAM"},
      {"J .$ links to a file that does not exist", {{"GAMEJAMS/J .$", "nothing"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_game();
    fs::remove_all(outside);
    fs::create_directory(outside);
    std::map<std::string, Bytes> victims;
    for (const auto& [name, target] : c.symlinks) {
      if (target != "nothing") {
        victims[target] = standin::filler_bytes(4000, static_cast<std::uint32_t>(target.size()));
        testing::write_file(outside / target, victims[target]);
      }
      fs::create_symlink(outside / target, game() / name);
    }
    Bytes linked;
    if (!c.hard_link_to.empty()) {
      linked = testing::read_file(game() / c.hard_link_to);
      fs::create_hard_link(game() / c.hard_link_to, game() / "GAMEJAMS" / "J .$");
    }

    RunResult result = run();
    EXPECT_EQ(result.out, clean_output_);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(complete()) << damage(result.out);
    for (const auto& [target, bytes] : victims) EXPECT_EQ(testing::read_file(outside / target), bytes) << target;
    EXPECT_FALSE(fs::exists(outside / "nothing"));
    if (!c.hard_link_to.empty()) {
      EXPECT_EQ(testing::read_file(game() / c.hard_link_to), linked);
    }
  }
}

// A small disk is a Linux tmpfs.
#ifndef _WIN32
TEST_F(TransactionTest, FullDiskFailsStepsWithoutDamage) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const fs::path mount_point = dir_.path() / "DISK";
  fs::create_directory(mount_point);
  if (::mount("ixtrove-test", mount_point.c_str(), "tmpfs", 0, "size=12m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};

  // Free space left on the disk once the tree is on it: from none, through
  // enough for the journal of a few steps, to enough for the jams but not for
  // a new catalogue, and a little more.
  const std::uint64_t catalogue_size = fs::file_size(fresh() / "SOUND" / "SAMPLE.CAT");
  for (std::uint64_t free_bytes : {std::uint64_t{0}, std::uint64_t{4096}, std::uint64_t{16384},
                                   std::uint64_t{40960}, catalogue_size / 2, catalogue_size + 49152}) {
    SCOPED_TRACE("free bytes " + std::to_string(free_bytes));
    const fs::path game_on_disk = mount_point / "GP2";
    fs::remove_all(game_on_disk);
    fs::remove(mount_point / "FILL");
    fs::copy(fresh(), game_on_disk, fs::copy_options::recursive);
    {
      // Fill the disk whole, then give back what should stay free.
      std::FILE* fill = std::fopen((mount_point / "FILL").c_str(), "wb");
      ASSERT_NE(fill, nullptr);
      std::vector<char> block(4096, 'x');
      while (std::fwrite(block.data(), 1, block.size(), fill) == block.size() && std::fflush(fill) == 0) {
      }
      std::fclose(fill);
      const std::uint64_t filled = fs::file_size(mount_point / "FILL");
      fs::resize_file(mount_point / "FILL", filled > free_bytes ? filled - free_bytes : 0);
    }
    RunResult result =
        testing::run_program(installer().string(), {installer().string(), game_on_disk.string()}, dir_.path());
    // A restore point that cannot be kept is said, and its run stays to be
    // taken back.
    const bool point_lost = result.err.find("restore point of this install could not be kept") != std::string::npos;
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.exit_code;
    if (result.exit_code == 1) {
      EXPECT_NE(result.out.find("Error!"), std::string::npos);
      EXPECT_NE(result.err.find("The disk is full"), std::string::npos) << result.err;
    } else if (!point_lost) {
      EXPECT_EQ(result.err, "");
    }
    // Judge the tree on the disk like any other.
    fs::remove_all(game());
    fs::copy(game_on_disk, game(), fs::copy_options::recursive);
    EXPECT_EQ(damage(result.out), "") << result.out;
    if (result.exit_code == 0) {
      EXPECT_TRUE(complete()) << "success reported for an incomplete install";
    }
    if (free_bytes == 0) {
      EXPECT_EQ(testing::read_file(game() / "GP2.EXE"), testing::read_file(fresh() / "GP2.EXE"));
      EXPECT_EQ(testing::read_file(game() / "SOUND" / "SAMPLE.CAT"),
                testing::read_file(fresh() / "SOUND" / "SAMPLE.CAT"));
    }
    EXPECT_EQ(journal_left(), point_lost);

    // The originals of every step that went through are kept: with room
    // again, -U brings the whole game back.
    fs::remove(mount_point / "FILL");
    RunResult undone = testing::run_program(installer().string(),
                                            {installer().string(), game_on_disk.string(), "-U"}, dir_.path());
    EXPECT_EQ(undone.err, "");
    fs::remove_all(game());
    fs::copy(game_on_disk, game(), fs::copy_options::recursive);
    EXPECT_EQ(game_files(game()), game_files(fresh())) << result.out << undone.out;
  }
}
#endif

// ---- Undo (-U): every install keeps a restore point ----

const std::string UNDONE = "\nThe Last Install Has Been Undone!\n";
const std::string NOT_UNDONE = "\nFailed to Undo all of the Game Files!\n";

std::string undo_lines(const std::map<std::string, std::string>& verdicts = {}) {
  std::string text = "Undoing ADDON.EXE, installed <when>\n";
  for (const char* name : {"GP2.EXE", "F1GSTATE.SAV", "WILLIAMS.JAM", "NEWCAR.JAM", "HELMETS.JAM", "WHEELS.JAM",
                           "ROADSIGN.JAM", "CPITLOW.PCX", "CPITHI.PCX", "SAMPLE.CAT"}) {
    auto it = verdicts.find(name);
    text += std::string("  ") + name + (it == verdicts.end() ? "...Done!\n" : it->second);
  }
  return text;
}

class UndoTest : public TransactionTest {
 protected:
  // Its first line names the install with the time it ran, made "<when>".
  RunResult undo() {
    RunResult result = run_installer_file(installer(), {"-U"});
    result.out = testing::without_install_times(std::move(result.out));
    return result;
  }
  std::map<std::string, Fingerprint> original() const { return game_files(fresh()); }
  std::size_t restore_points() const {
    std::size_t count = 0;
    if (!fs::exists(game() / "IXTROVE")) return 0;
    for (const auto& entry : fs::directory_iterator(game() / "IXTROVE"))
      count += fs::exists(entry.path() / "POINT.DAT");
    return count;
  }
};

TEST_F(UndoTest, UndoTakesAWholeInstallBackAndThenHasNothingLeft) {
  reset_game();
  ASSERT_EQ(run().exit_code, 0);
  ASSERT_EQ(restore_points(), 1u);
  RunResult undone = undo();
  EXPECT_EQ(undone.out, undo_lines() + UNDONE);
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(undone.exit_code, 0);
  EXPECT_EQ(snapshot(game()), snapshot(fresh())) << "every file back, created jams and the folder gone";

  RunResult again = undo();
  EXPECT_EQ(again.out, "Nothing To Undo!\n");
  EXPECT_EQ(again.exit_code, 1);
}

TEST_F(UndoTest, RepeatedUndoWalksBackThroughOverlappingInstalls) {
  reset_game();
  ASSERT_EQ(run().exit_code, 0);
  const auto after_a = game_files(game());
  // B overlaps A: the same jams (one A created), the same data and slots.
  PackageContents b;
  b.car_driver_data = standin::filler_bytes(CAR_DRIVER_SECTION_SIZE, 31);
  b.car_jams = {JamItem{"WILLIAMS.JAM", standin::filler_bytes(90, 32), 0, 0},
                JamItem{"NEWCAR.JAM", standin::filler_bytes(80, 33), 0, 0}};
  b.sound_effects = {SoundItem{7, standin::filler_bytes(10, 34)}, SoundItem{50, standin::filler_bytes(999, 35)}};
  const fs::path installer_b = testing::make_installer(dir_.path() / "B.EXE", b);
  ASSERT_EQ(run_installer_file(installer_b, {}).exit_code, 0);
  ASSERT_EQ(restore_points(), 2u);

  RunResult first = run_installer_file(installer_b, {"-u"});
  EXPECT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(game_files(game()), after_a);
  RunResult second = run_installer_file(installer_b, {"-Uagain"});
  EXPECT_EQ(second.exit_code, 0) << second.out;
  EXPECT_EQ(snapshot(game()), snapshot(fresh()));
}

TEST_F(UndoTest, FilesChangedSinceTheInstallAreLeftAsThePlayerMadeThem) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::map<std::string, std::string> verdicts;
    int exit_code;
  };
  const fs::path save = game() / "F1GSTATE.SAV";
  // The game rewrites its save as it is played, checksum included.
  auto play = [save](std::size_t from, std::size_t count, Bytes& bytes) {
    bytes = testing::read_file(save);
    for (std::size_t i = from; i < from + count; ++i) bytes[i] ^= 0x5A;
    const SaveChecksumTail tail = compute_save_checksum(bytes.data(), bytes.size() - 4);
    testing::put_le16(bytes, bytes.size() - 4, tail.byte_sum);
    testing::put_le16(bytes, bytes.size() - 2, tail.rotate_sum);
    testing::write_file(save, bytes);
  };
  Bytes played;
  const Bytes player_jam = testing::bytes_of("the player's own jam");
  const std::vector<Case> cases = {
      {"a jam replaced by hand",
       [&] { testing::write_file(game() / "GAMEJAMS" / "WILLIAMS.JAM", player_jam); },
       {{"WILLIAMS.JAM", ".Changed Since Install!\n"}},
       1},
      {"the save played in bytes the install did not write", [&] { play(100, 50, played); }, {}, 0},
      {"the save played in the install's driver names",
       [&] { play(14462, 24, played); },
       {{"F1GSTATE.SAV", ".Changed Since Install!\n"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_game();
    ASSERT_EQ(run().exit_code, 0);
    c.change();
    const auto changed = game_files(game());
    RunResult undone = undo();
    EXPECT_EQ(undone.out, undo_lines(c.verdicts) + (c.exit_code == 0 ? UNDONE : NOT_UNDONE));
    EXPECT_EQ(undone.exit_code, c.exit_code);
    // Every other file is back; a changed one is as the player left it.
    auto expected = original();
    for (const auto& [name, verdict] : c.verdicts) {
      for (const auto& [path, print] : changed) {
        if (fs::path(path).filename() == name) expected[path] = print;
      }
    }
    auto now = game_files(game());
    if (c.verdicts.empty() && !played.empty() && c.exit_code == 0) {
      // The save's played bytes stay, its install ranges go back, and its
      // checksum holds.
      Bytes want = testing::read_file(fresh() / "F1GSTATE.SAV");
      for (std::size_t i = 100; i < 150; ++i) want[i] ^= 0x5A;
      EXPECT_EQ(testing::read_file(save).size(), want.size());
      EXPECT_TRUE(verify_save_checksum({}, save.string()));
      const SaveChecksumTail tail = compute_save_checksum(want.data(), want.size() - 4);
      testing::put_le16(want, want.size() - 4, tail.byte_sum);
      testing::put_le16(want, want.size() - 2, tail.rotate_sum);
      EXPECT_TRUE(testing::read_file(save) == want);
      expected.erase("F1GSTATE.SAV");
      now.erase("F1GSTATE.SAV");
    }
    EXPECT_EQ(now, expected);
    // Nothing the player had is gone: what a file left alone replaced is
    // kept aside with the point, which no later -U takes.
    if (!c.verdicts.empty()) {
      EXPECT_NE(undone.err.find("kept in IXTROVE\\K0000001"), std::string::npos) << undone.err;
      EXPECT_TRUE(fs::exists(game() / "IXTROVE" / "K0000001" / "POINT.DAT"));
      if (c.verdicts.count("WILLIAMS.JAM") != 0) {
        EXPECT_NE(holder_of(game() / "IXTROVE" / "K0000001", testing::read_file(fresh() / "GAMEJAMS" / "WILLIAMS.JAM")),
                  "");
      }
      EXPECT_EQ(undo().out, "Nothing To Undo!\n");
      EXPECT_TRUE(fs::exists(game() / "IXTROVE" / "K0000001" / "POINT.DAT"));
    } else {
      EXPECT_EQ(undone.err, "");
    }
    played.clear();
  }
}

TEST_F(UndoTest, UndoNeedsNoPackage) {
  Bytes damaged = testing::read_file(installer());
  damaged[damaged.size() - 3] ^= 0xFF;  // the trailer no longer points at a package
  testing::write_file(dir_.path() / "BROKEN.EXE", damaged);
  fs::permissions(dir_.path() / "BROKEN.EXE", fs::perms::owner_exec, fs::perm_options::add);
  fs::copy_file(IXTROVE_BINARY, dir_.path() / "BARE.EXE");
  for (const char* program : {"BROKEN.EXE", "BARE.EXE"}) {
    SCOPED_TRACE(program);
    reset_game();
    ASSERT_EQ(run().exit_code, 0);
    RunResult refused = run_installer_file(dir_.path() / program, {});
    EXPECT_NE(refused.out.find("Couldn't Find Data!"), std::string::npos);
    RunResult undone = run_installer_file(dir_.path() / program, {"-D", "-U", "-G"});
    EXPECT_EQ(testing::without_install_times(undone.out), undo_lines() + UNDONE);
    EXPECT_EQ(undone.exit_code, 0);
    EXPECT_EQ(snapshot(game()), snapshot(fresh()));
  }
}

TEST_F(UndoTest, SwitchesAroundUndo) {
  reset_game();
  // -F never looks at the game; every exclusion is ignored with -U.
  RunResult listed = run_installer_file(installer(), {"-U", "-F"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_NE(listed.out.find("File Contains:"), std::string::npos);
  RunResult none = run_installer_file(installer(), {"-d", "-g", "-c", "-h", "-w", "-j", "-p", "-s", "-u"});
  EXPECT_EQ(none.out, "Nothing To Undo!\n");
  EXPECT_EQ(none.exit_code, 1);
}

TEST_F(UndoTest, SeventeenthInstallDropsTheOldestRestorePoint) {
  reset_game();
  PackageContents small;
  for (std::uint32_t n = 1; n <= 17; ++n) {
    small.other_jams = {JamItem{"ROADSIGN.JAM", standin::filler_bytes(50, 40 + n), 0, 0}};
    const fs::path program = testing::make_installer(dir_.path() / "SMALL.EXE", small);
    ASSERT_EQ(run_installer_file(program, {}).exit_code, 0);
  }
  EXPECT_EQ(restore_points(), 16u);
  EXPECT_FALSE(fs::exists(game() / "IXTROVE" / "P0000001"));
  EXPECT_TRUE(fs::exists(game() / "IXTROVE" / "P0000002" / "POINT.DAT"));
  EXPECT_TRUE(fs::exists(game() / "IXTROVE" / "P0000017" / "POINT.DAT"));
  // Sixteen undos walk back to the jam of the first install.
  for (int n = 0; n < 16; ++n) ASSERT_EQ(undo().exit_code, 0) << n;
  EXPECT_EQ(undo().out, "Nothing To Undo!\n");
  Bytes first = standin::filler_bytes(50, 41);
  scramble_jam_bytes(first);
  EXPECT_EQ(testing::read_file(game() / "GAMEJAMS" / "ROADSIGN.JAM"), first);
}

#ifdef IXTROVE_FAULT_INJECTION

TEST_F(UndoTest, KilledUndoIsFinishedAtTheNextStart) {
  Counts counts;
  int finished_at_start = 0;
  // Each point is three runs: under the sanitizers every fifth is tried.
  const int stride = SWEEP_STRIDE == 1 ? 1 : 5;
  int k = 1;
  for (; k < 100000; k += stride) {
    reset_game();
    ASSERT_EQ(run().exit_code, 0);
    RunResult killed = run_installer_file(installer(), {"-U"}, {"IXTROVE_FAULT=kill:" + std::to_string(k)});
    if (killed.exit_code != KILLED_EXIT_CODE) {
      EXPECT_EQ(killed.exit_code, 0);
      EXPECT_EQ(snapshot(game()), snapshot(fresh()));
      break;
    }
    ++counts.points;
    SCOPED_TRACE("killed at call " + std::to_string(k));
    RunResult next = undo();
    EXPECT_EQ(next.err, "");
    // Either the undo was finished by the start (and nothing is left to
    // undo), or it had not begun and runs now.
    const bool finished = next.out == UNDO_FINISHED + "Nothing To Undo!\n";
    finished_at_start += finished ? 1 : 0;
    // Killed between removing the restore point and its undo list, the
    // undo was whole: the start only removes the list.
    if (!finished && next.out != "Nothing To Undo!\n") {
      EXPECT_EQ(next.out, undo_lines() + UNDONE);
    }
    if (snapshot(game()) != snapshot(fresh())) {
      ++counts.damaged;
      ADD_FAILURE() << "not the original tree after the next start\n" << next.out;
    }
  }
  std::printf("killed undos: %d points tried (every %d of %d), %d finished at the next start, %d damaged\n",
              counts.points, stride, k - 1, finished_at_start, counts.damaged);
  EXPECT_GT(finished_at_start, 0);
}

TEST_F(UndoTest, AJamReplacedAfterAKilledUndoIsLeftAloneAndItsOriginalKept) {
  const fs::path folder = game() / "IXTROVE" / "P0000001";
  const Bytes jam_before = testing::read_file(fresh() / "GAMEJAMS" / "WILLIAMS.JAM");
  // Killed while the undo goes: its list is written, and the jam's original
  // is still aside.
  bool found = false;
  for (int k = 1; k < 1000 && !found; ++k) {
    reset_game();
    ASSERT_EQ(run().exit_code, 0);
    RunResult killed = run_installer_file(installer(), {"-U"}, {"IXTROVE_FAULT=kill:" + std::to_string(k)});
    ASSERT_EQ(killed.exit_code, KILLED_EXIT_CODE);
    found = fs::exists(folder / "UNDO.$") && !holder_of(folder, jam_before).empty();
  }
  ASSERT_TRUE(found);
  const Bytes player_jam = testing::bytes_of("the player's own jam");
  testing::write_file(game() / "GAMEJAMS" / "WILLIAMS.JAM", player_jam);

  RunResult next = undo();
  EXPECT_EQ(next.out, "Finishing an Interrupted Undo...Error!\n\nFailed to Patch all of the Game Files!\n");
  EXPECT_NE(next.err.find("GAMEJAMS\\WILLIAMS.JAM has changed since and was not put back; what it replaced is kept "
                          "in IXTROVE\\K0000001"),
            std::string::npos)
      << next.err;
  EXPECT_EQ(next.exit_code, 1);
  EXPECT_EQ(testing::read_file(game() / "GAMEJAMS" / "WILLIAMS.JAM"), player_jam);
  EXPECT_NE(holder_of(game() / "IXTROVE" / "K0000001", jam_before), "");
  // Every other file is back, and the next start goes on as usual.
  auto expected = original();
  auto now = game_files(game());
  expected.erase("GAMEJAMS/WILLIAMS.JAM");
  now.erase("GAMEJAMS/WILLIAMS.JAM");
  EXPECT_EQ(now, expected);
  EXPECT_EQ(undo().out, "Nothing To Undo!\n");

  // A jam changed before the undo began is left alone by it; when the undo is
  // killed and finished at the next start, that jam's original is kept too.
  found = false;
  for (int k = 1; k < 1000 && !found; ++k) {
    reset_game();
    ASSERT_EQ(run().exit_code, 0);
    testing::write_file(game() / "GAMEJAMS" / "WILLIAMS.JAM", player_jam);
    RunResult killed = run_installer_file(installer(), {"-U"}, {"IXTROVE_FAULT=kill:" + std::to_string(k)});
    ASSERT_EQ(killed.exit_code, KILLED_EXIT_CODE);
    found = fs::exists(folder / "UNDO.$");
  }
  ASSERT_TRUE(found);
  RunResult finished = undo();
  EXPECT_EQ(finished.out, "Finishing an Interrupted Undo...Error!\n\nFailed to Patch all of the Game Files!\n");
  EXPECT_EQ(testing::read_file(game() / "GAMEJAMS" / "WILLIAMS.JAM"), player_jam);
  EXPECT_NE(holder_of(game() / "IXTROVE" / "K0000001", jam_before), "") << finished.err;
}

// Ctrl-C (SIGINT; on Windows the same mark) at every counted call of an
// install: the run stops at the next step boundary, takes itself back and
// says so, exit 1, and the game is as before, with no restore point left.
// An undo interrupted anywhere is finished.
TEST_F(UndoTest, InterruptAnywhereTakesTheRunBack) {
  const std::string said = "Interrupted: the Game Files Are as They Were Before the Install.\n";
  int k = 1;
  for (; k < 100000; k += SWEEP_STRIDE) {
    reset_game();
    fs::remove(report());
    RunResult result = run({"IXTROVE_FAULT=interrupt:" + std::to_string(k), "IXTROVE_FAULT_REPORT=" + report().string()});
    if (!fs::exists(report())) {
      EXPECT_EQ(result.exit_code, 0) << k;
      break;
    }
    SCOPED_TRACE("interrupt at call " + std::to_string(k));
    if (result.exit_code == 0) {
      // It came while the finished run made its restore point: the install
      // is done and says so.
      EXPECT_TRUE(result.out.ends_with("\nAll Game Files Have Been Patched Successfully!\n")) << result.out;
      EXPECT_EQ(restore_points(), 1u);
      continue;
    }
    EXPECT_EQ(result.exit_code, 1);
    ASSERT_GE(result.out.size(), said.size());
    EXPECT_EQ(result.out.substr(result.out.size() - said.size()), said) << result.out;
    EXPECT_NE(result.out.find("\nRestoring an Interrupted Install...Done!\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(game_files(game()), original());
    EXPECT_EQ(restore_points(), 0u);
  }
  EXPECT_GT(k, 10);

  for (k = 1; k < 100000; k += SWEEP_STRIDE) {
    reset_game();
    ASSERT_EQ(run().exit_code, 0);
    fs::remove(report());
    RunResult undone = run_installer_file(
        installer(), {"-U"}, {"IXTROVE_FAULT=interrupt:" + std::to_string(k), "IXTROVE_FAULT_REPORT=" + report().string()});
    SCOPED_TRACE("interrupt at call " + std::to_string(k) + " of the undo");
    EXPECT_EQ(testing::without_install_times(undone.out), undo_lines() + UNDONE);
    EXPECT_EQ(undone.exit_code, 0);
    EXPECT_EQ(game_files(game()), original());
    if (!fs::exists(report())) break;
  }
}

#endif  // IXTROVE_FAULT_INJECTION

#if defined(IXTROVE_FAULT_INJECTION) && !defined(_WIN32)

// ---- Power cuts: at each counted call the run ends, and what no sync had
// made durable is undone (the fault switch's crash, torn, keep and split forms) ----

class PowerCutTest : public UndoTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string cut_at(int k) const { return std::string("IXTROVE_FAULT=") + GetParam() + ":" + std::to_string(k); }
  // The files of the game that are not as in the fresh tree.
  std::string differs_from_fresh() const {
    std::string differs;
    const auto now = snapshot(game());
    const auto before = snapshot(fresh());
    for (const auto& [name, print] : before) {
      if (now.count(name) == 0 || now.at(name) != print) differs += " " + name;
    }
    for (const auto& [name, print] : now) {
      if (before.count(name) == 0) differs += " " + name + " (stray)";
    }
    return differs;
  }
};

// Cut anywhere in an install, the next start takes the run back and installs
// the add-on whole, and -U then brings back every original.
TEST_P(PowerCutTest, InstallCutAnywhereIsTakenBackAndItsOriginalsKept) {
  Counts counts;
  int k = 1;
  for (; k < 100000; k += SWEEP_STRIDE) {
    reset_game();
    fs::remove(report());
    RunResult cut = run({cut_at(k), "IXTROVE_FAULT_REPORT=" + report().string()});
    ASSERT_EQ(cut.exit_code, KILLED_EXIT_CODE);
    if (!fs::exists(report())) {
      // The run was over first, and said it installed everything: the cut
      // that came after it must leave the whole install, originals kept.
      EXPECT_EQ(cut.out, clean_output_);
      const bool whole = complete();
      RunResult undone = undo();
      if (!whole || snapshot(game()) != snapshot(fresh())) {
        ++counts.damaged;
        ++counts.false_successes;
        ADD_FAILURE() << "a power cut after the run: " << (whole ? "-U did not bring the originals back:" + differs_from_fresh() : damage(cut.out))
                      << "\n" << undone.out;
      }
      break;
    }
    ++counts.points;
    SCOPED_TRACE("power cut at call " + std::to_string(k));
    const bool left = journal_left();
    // Cut once its restore point was on disk, the run counts as done: the
    // whole install, and the next start installs the add-on once more.
    const bool done = !left && restore_points() == 1;
    if (done && !complete()) {
      ++counts.damaged;
      ADD_FAILURE() << "a restore point without the whole install: " << damage(clean_output_);
    }
    RunResult next = run();
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.out, (left ? RESTORED : "") + clean_output_);
    const bool whole = complete();
    RunResult undone = undo();
    if (done) undone.out += undo().out;
    const bool originals = snapshot(game()) == snapshot(fresh());
    if (!whole || !originals) {
      ++counts.damaged;
      ADD_FAILURE() << (whole ? "-U did not bring the original tree back:" + differs_from_fresh()
                              : "not the complete install: " + damage(next.out))
                    << "\n" << next.out << undone.out;
    }
    if (next.exit_code == 0 && !whole) ++counts.false_successes;
  }
  std::printf("power cuts (%s) in an install: %d points tried (every %d of %d), %d damaged, %d false successes\n",
              GetParam(), counts.points, SWEEP_STRIDE, k - 1, counts.damaged, counts.false_successes);
  EXPECT_GT(k - 1, 60);
}

class UndoPowerCutTest : public PowerCutTest {};

// Cut anywhere in an undo, the next -U ends with the original tree.
TEST_P(UndoPowerCutTest, UndoCutAnywhereEndsWithTheOriginalTree) {
  Counts counts;
  const int stride = SWEEP_STRIDE == 1 ? 1 : 5;
  int k = 1;
  for (; k < 100000; k += stride) {
    reset_game();
    ASSERT_EQ(run().exit_code, 0);
    fs::remove(report());
    RunResult cut = run_installer_file(installer(), {"-U"}, {cut_at(k), "IXTROVE_FAULT_REPORT=" + report().string()});
    ASSERT_EQ(cut.exit_code, KILLED_EXIT_CODE);
    if (!fs::exists(report())) {
      // Over first, the undo said it was done: the cut after it must leave
      // the original tree.
      EXPECT_EQ(testing::without_install_times(cut.out), undo_lines() + UNDONE);
      if (snapshot(game()) != snapshot(fresh())) {
        ++counts.damaged;
        ++counts.false_successes;
        ADD_FAILURE() << "a power cut after the undo left another tree:" << differs_from_fresh();
      }
      break;
    }
    ++counts.points;
    SCOPED_TRACE("power cut at call " + std::to_string(k));
    RunResult next = undo();
    EXPECT_EQ(next.err, "");
    if (next.out != UNDO_FINISHED + "Nothing To Undo!\n" && next.out != "Nothing To Undo!\n") {
      EXPECT_EQ(next.out, undo_lines() + UNDONE);
    }
    if (snapshot(game()) != snapshot(fresh())) {
      ++counts.damaged;
      // Said to be undone whole ("Nothing To Undo!" after a finished undo
      // exits with 1).
      if (next.out.find("Error!") == std::string::npos) ++counts.false_successes;
      ADD_FAILURE() << "not the original tree after the next start:" << differs_from_fresh() << "\n" << next.out;
    }
  }
  std::printf("power cuts (%s) in an undo: %d points tried (every %d of %d), %d damaged, %d false successes\n",
              GetParam(), counts.points, stride, k - 1, counts.damaged, counts.false_successes);
  EXPECT_GT(k - 1, 100);
}

// The start that takes an interrupted run back, cut anywhere: in the torn
// form (what no sync made durable lost, or torn) and the split form (one
// folder's changes kept, another's lost).
class TakeBackPowerCutTest : public PowerCutTest {
 protected:
  // Cut anywhere in the start that takes an interrupted run back, the start
  // after it ends with the original tree. The run is an install killed just
  // before its restore point stood (every original aside, every new file in
  // place), or an undo killed once its list stood (nothing put back yet).
  void sweep_take_back(bool undoing) {
    auto killed_at = [&](int k) {
      reset_game();
      const std::vector<std::string> kill = {"IXTROVE_FAULT=kill:" + std::to_string(k)};
      if (!undoing) return run(kill).exit_code == KILLED_EXIT_CODE;
      EXPECT_EQ(run().exit_code, 0);
      return run_installer_file(installer(), {"-U"}, kill).exit_code == KILLED_EXIT_CODE;
    };
    if (!undoing) {
      // The largest k whose kill leaves no restore point (a kill there or
      // before leaves none, one after it a point).
      auto before_point = [&](int k) { return killed_at(k) && restore_points() == 0; };
      int low = 1;
      int high = 2;
      while (before_point(high)) {
        low = high;
        high *= 2;
      }
      while (high - low > 1) {
        const int middle = (low + high) / 2;
        (before_point(middle) ? low : high) = middle;
      }
      ASSERT_TRUE(before_point(low));
      ASSERT_TRUE(journal_left());
    } else {
      int k = 1;
      while (k < 1000 && !(killed_at(k) && fs::exists(game() / "IXTROVE" / "P0000001" / "UNDO.$"))) ++k;
      ASSERT_LT(k, 1000);
    }
    // The interrupted tree, copied in for each point.
    const fs::path left = dir_.path() / "LEFT";
    fs::copy(game(), left, fs::copy_options::recursive);
    const std::string finished = (undoing ? UNDO_FINISHED : RESTORED) + "Nothing To Undo!\n";

    Counts counts;
    int k = 1;
    for (; k < 100000; k += SWEEP_STRIDE) {
      fs::remove_all(game());
      fs::copy(left, game(), fs::copy_options::recursive);
      fs::remove(report());
      RunResult cut = run_installer_file(installer(), {"-U"}, {cut_at(k), "IXTROVE_FAULT_REPORT=" + report().string()});
      ASSERT_EQ(cut.exit_code, KILLED_EXIT_CODE);
      if (!fs::exists(report())) {
        EXPECT_EQ(cut.out, finished);
        if (snapshot(game()) != snapshot(fresh())) {
          ++counts.damaged;
          ++counts.false_successes;
          ADD_FAILURE() << "a power cut after the take-back left another tree:" << differs_from_fresh();
        }
        break;
      }
      ++counts.points;
      SCOPED_TRACE("power cut at call " + std::to_string(k));
      RunResult next = undo();
      EXPECT_EQ(next.err, "");
      if (next.out != "Nothing To Undo!\n") {
        EXPECT_EQ(next.out, finished);
      }
      if (snapshot(game()) != snapshot(fresh())) {
        ++counts.damaged;
        // Said to be taken back whole.
        if (next.out.find("Error!") == std::string::npos) ++counts.false_successes;
        ADD_FAILURE() << "not the original tree after the next start:" << differs_from_fresh() << "\n" << next.out;
      }
    }
    std::printf(
        "power cuts (%s) in taking back an interrupted %s: %d points tried (every %d of %d), %d damaged, "
        "%d false successes\n",
        GetParam(), undoing ? "undo" : "install", counts.points, SWEEP_STRIDE, k - 1, counts.damaged,
        counts.false_successes);
    EXPECT_GT(k - 1, 100);
  }
};

TEST_P(TakeBackPowerCutTest, RestoreCutAnywhereEndsWithTheOriginalTree) { sweep_take_back(/*undoing=*/false); }

TEST_P(TakeBackPowerCutTest, FinishingAnUndoCutAnywhereEndsWithTheOriginalTree) { sweep_take_back(/*undoing=*/true); }

INSTANTIATE_TEST_SUITE_P(Forms, PowerCutTest, ::testing::Values("crash", "torn", "keep", "split"));
INSTANTIATE_TEST_SUITE_P(Forms, UndoPowerCutTest, ::testing::Values("crash", "torn", "keep", "split"));
INSTANTIATE_TEST_SUITE_P(Forms, TakeBackPowerCutTest, ::testing::Values("torn", "split"));

#endif  // IXTROVE_FAULT_INJECTION && !_WIN32

}  // namespace
}  // namespace ixtrove
