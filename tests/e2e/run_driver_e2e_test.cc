// The installer's run up to the patch sequence, through real installer files
// (the built executable with a package appended) in stand-in game trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "package/package_writer.h"
#include "platform/platform.h"
#include "standin/game_tree.h"
#include "support/installer_run.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::RunResult;
using testing::TempDir;
using testing::usage_text;

// The leading line end belongs to the closing line, not to the message. A shown message ends with
// two line ends of its own, so "hello" gives "hello\n\n" + SUCCESS, while an empty message block
// gives SUCCESS alone.
const std::string SUCCESS = "\nAll Game Files Have Been Patched Successfully!\n";

// gtest builds a new fixture for each test, so the directory, the installer and the game tree are
// not shared between tests. Within one test they do persist from run to run: loops must put back
// what an earlier case changed.
class RunDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "GP2");
    // Thirteen bytes of text are enough for a game here, because the packages these tests install
    // from it carry a message and no data. The damage test compares the file with this same text.
    testing::write_file(dir_.path() / "GP2" / "GP2.EXE", "stand-in game");
  }

  // An installer at the top of the temporary directory.
  std::string installer(const PackageContents& contents, const PackageLayout& layout = {}) {
    // The path is fixed, and run() starts that same file. A second call within a test replaces the
    // package for the runs that follow.
    return testing::make_installer(dir_.path() / "ADDON.EXE", contents, layout).string();
  }

  // The program is started by its absolute path, but argv[0] stays "./ADDON.EXE" whatever cwd is.
  // From a directory such as GP2 that name leads to no file, while the usage text still takes
  // "ADDON" from it.
  RunResult run(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv = {"./ADDON.EXE"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = testing::run_program((dir_.path() / "ADDON.EXE").string(), argv, cwd);
    // Success must be silent on standard error, so tests that expect exit code 0 need no check of
    // their own. After a failure the reason is left to the caller.
    if (result.exit_code == 0) {
      EXPECT_EQ(result.err, "");
    }
    return result;
  }
  RunResult run(const std::vector<std::string>& args) { return run(args, dir_.path()); }

  TempDir dir_;
};

// With no data to patch, a run that finds a game prints the message and then SUCCESS, whatever
// GP2.EXE contains.
PackageContents message_only(std::string_view text) {
  PackageContents contents;
  contents.message = message_text(text);
  return contents;
}

// Holds something for each row of LISTING, whose counts must follow any change made here. The
// contents are mere filler: the tests that use this package list it, skip all of its parts or see
// it refused, so none of it reaches a game.
PackageContents listing_package() {
  PackageContents contents;
  contents.message = message_text("never shown with -F");
  contents.car_driver_data = Bytes(CAR_DRIVER_SECTION_SIZE, 0);
  contents.game_settings = Bytes(GAME_SETTINGS_SECTION_SIZE, 0);
  // 255 is the most a one-byte count can hold; the damage test below overwrites the car jam count
  // as a single byte.
  for (int i = 0; i < 255; ++i)
    contents.car_jams.push_back(JamItem{"CAR" + std::to_string(i) + ".JAM", Bytes{1}, 0, 0});
  // A jam without bytes still counts as present, so the helmet row must appear. The wheel and
  // other jams below are empty too and are counted all the same.
  contents.helmet_jam = JamItem{"HELMETS.JAM", Bytes{}, 0, 0};
  contents.wheel_jams = {JamItem{"W1.JAM", {}, 0, 0}, JamItem{"W2.JAM", {}, 0, 0}};
  contents.other_jams = {JamItem{"O.JAM", {}, 0, 0}};
  contents.cockpits = {CockpitItem{0, Bytes(3, 0), Bytes(COCKPIT_TABLES_SIZE, 0)}};
  contents.sound_effects = {SoundItem{1, {}}, SoundItem{2, {}}, SoundItem{3, {}}};
  return contents;
}

// Car/driver data, game settings and the helmet jam have no count, as a package holds at most one
// of each. The closing blank line belongs to the listing itself: an empty package prints the
// heading and that line.
const std::string LISTING =
    "File Contains:\n"
    "\tCar/Driver Data\n"
    "\tGame Settings\n"
    "\tCar Jams(255)\n"
    "\tHelmet Jam\n"
    "\tWheel Jams(2)\n"
    "\tOther Jams(1)\n"
    "\tCockpits(1)\n"
    "\tSound Effects(3)\n"
    "\n";

// The last two sets of arguments hold rivals to help: -F alone would list the package, and a
// missing directory or all eight parts left out would end in an error. "-?x" shows that text after
// the question mark does not stop it from being help.
TEST_F(RunDriverTest, HelpWinsOverEverything) {
  installer(message_only("hello"));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-?"},
                                             {"--help"},
                                             {"GP2", "-F", "-?"},
                                             {"NOWHERE", "-d", "-g", "-c", "-h", "-w", "-j", "-p", "-s", "-?x"}}) {
    RunResult result = run(args);
    EXPECT_EQ(result.out, usage_text("ADDON")) << args[0];
    EXPECT_EQ(result.exit_code, 0);
  }
}

// The listing needs no game, so a missing directory does no harm. The eight switches that leave
// parts out do not hide rows either, though without -F they end the run with "Nothing To Do!".
TEST_F(RunDriverTest, ListingShowsEveryPresentRow) {
  installer(listing_package());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"NO_SUCH_DIRECTORY", "-F"}, {"-f", "-d", "-g", "-c", "-h", "-w", "-j", "-p", "-s"}}) {
    RunResult result = run(args);
    EXPECT_EQ(result.out, LISTING);
    EXPECT_EQ(result.exit_code, 0);
  }
}

// A package with nothing in it is still a package: it lists as empty with exit code 0, unlike a
// bare installer, which answers -F with "Couldn't Find Data!".
TEST_F(RunDriverTest, ListingOfAnEmptyPackage) {
  installer(PackageContents{});
  RunResult result = run({"-F"});
  EXPECT_EQ(result.out, "File Contains:\n\n");
  EXPECT_EQ(result.exit_code, 0);
}

// Runs from inside GP2, so the typed "GP2" of the second set would be GP2/GP2, which does not
// exist. The answer is still "Nothing To Do!", which shows that this check comes before the search
// for the game.
TEST_F(RunDriverTest, NothingToDo) {
  installer(listing_package());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-d", "-g", "-c", "-h", "-w", "-j", "-p", "-s"}, {"GP2", "-D", "-G", "-C", "-H", "-W", "-J", "-P", "-S"}}) {
    RunResult result = run(args, dir_.path() / "GP2");
    EXPECT_EQ(result.out, "Nothing To Do!\n" + usage_text("ADDON"));
    EXPECT_EQ(result.exit_code, 1);
  }
}

// --version: one line, exit 0, wherever it stands and whatever else is given;
// no game or package is looked at. ixtrove-pack has the same.
TEST_F(RunDriverTest, VersionIsOneLine) {
  installer(message_only("hello"));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"GP2", "--version"}, {"NOWHERE", "-G", "--version"}}) {
    RunResult result = run(args);
    EXPECT_EQ(result.out, "Ixtrove Installer v1.70\n");
    EXPECT_EQ(result.exit_code, 0);
  }
#ifdef IXTROVE_PACK_BINARY
  RunResult pack = testing::run_program(IXTROVE_PACK_BINARY, {"ixtrove-pack", "--version"}, dir_.path());
  EXPECT_EQ(pack.out, "ixtrove-pack 1.70\n");
  EXPECT_EQ(pack.exit_code, 0);
#endif
}

TEST_F(RunDriverTest, GameFilesNotFound) {
  installer(message_only("hello"));
  // Two levels down, neither "." (a/b) nor ".." (a) holds GP2.EXE, so the search without a typed
  // directory fails as well. One level would not do if the game lay in the top directory.
  fs::create_directories(dir_.path() / "a" / "b");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"NOWHERE"}, {"-x"}, {"-G", "GP2"}}) {
    RunResult result = run(args, dir_.path() / "a" / "b");
    EXPECT_EQ(result.out, "Couldn't Find Game Files!\n" + usage_text("ADDON"));
    EXPECT_EQ(result.exit_code, 1);
  }
}

// Each candidate's GP2.EXE starts read-only; only the one the search stops at
// is made writable, which shows which directory was chosen. A typed directory
// is looked at alone; with none typed, "." and then "..".
TEST_F(RunDriverTest, SearchOrder) {
  installer(message_only("hello"));
  const fs::path typed = dir_.path() / "GP2";
  const fs::path current = dir_.path() / "cur" / "sub";
  fs::create_directories(current);
  const fs::path parent = dir_.path() / "cur";
  struct SearchCase {
    std::vector<std::string> args;
    std::vector<fs::path> holders;  // directories holding GP2.EXE
    fs::path chosen;
  };
  const std::string typed_arg = typed.string();
  // In the last case the directory follows a switch and so does not count as typed: the search
  // tries "." (no game there), then "..", and the copy in GP2 must stay read-only although it
  // exists. The typed path is absolute because the runs start in cur/sub.
  const std::vector<SearchCase> cases = {
      {{typed_arg}, {typed, current, parent}, typed},
      {{"-G"}, {current, parent}, current},
      {{}, {parent}, parent},
      {{"-G", typed_arg}, {typed, parent}, parent},
  };
  for (const SearchCase& c : cases) {
    // Windows does not delete a read-only file.
    for (const fs::path& holder : {typed, current, parent}) {
      // Clears what SetUp or the case before left behind. Not all three directories hold the file
      // each time; removing a missing one is no error.
      make_writable((holder / "GP2.EXE").string());
      fs::remove(holder / "GP2.EXE");
    }
    for (const fs::path& holder : c.holders) {
      testing::write_file(holder / "GP2.EXE", "stand-in");
      ASSERT_TRUE(make_read_only((holder / "GP2.EXE").string()));
    }
    RunResult result = run(c.args, current);
    EXPECT_EQ(result.out, "hello\n\n" + SUCCESS);
    EXPECT_EQ(result.exit_code, 0);
    for (const fs::path& holder : c.holders) {
      // The expected attribute is true for the holders passed over and false for the chosen one,
      // which stays writable after a successful run.
      EXPECT_EQ(is_read_only((holder / "GP2.EXE").string()), holder != c.chosen) << holder;
    }
  }
}

// A typed directory that holds no game is refused, even when "." and ".."
// hold one: nothing there changes, not even GP2.EXE's read-only attribute.
TEST_F(RunDriverTest, TypedDirectoryWithoutGameIsRefused) {
  PackageContents contents = message_only("hello");
  // Gives the installer something to write, so a run that wrongly fell back to "." or ".." would
  // show in the tree comparison below.
  contents.car_jams = {JamItem{"ADDON.JAM", Bytes{1, 2, 3}, 0, 0}};
  installer(contents);
  const fs::path parent = dir_.path() / "cur";
  const fs::path current = parent / "game";
  standin::make_game_tree(current);
  testing::write_file(parent / "GP2.EXE", "stand-in");
  for (const fs::path& exe : {current / "GP2.EXE", parent / "GP2.EXE"}) {
    ASSERT_TRUE(make_read_only(exe.string()));
  }
  const auto before = testing::tree_files(parent);
  // Besides a missing name, these cover a file and a folder without the game. "-x", "/?" and "-"
  // are not known switches, so as first argument they are taken for a directory and refused; "/?"
  // does not bring up help.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"MISSING"}, {"MISSING", "-G"}, {"GP2.EXE"}, {"GAMEJAMS"}, {"-x"}, {"/?"}, {"-"}}) {
    RunResult result = run(args, current);
    EXPECT_EQ(result.out, "Couldn't Find Game Files!\n" + usage_text("ADDON")) << args[0];
    EXPECT_EQ(result.exit_code, 1) << args[0];
  }
  EXPECT_TRUE(testing::tree_files(parent) == before);
  // The attribute is checked on its own, in both places the search without a typed directory would
  // have looked.
  for (const fs::path& exe : {current / "GP2.EXE", parent / "GP2.EXE"}) {
    EXPECT_TRUE(is_read_only(exe.string())) << exe;
  }
}

TEST_F(RunDriverTest, LowerCaseGameTreeIsFound) {
  installer(message_only("hello"));
  fs::create_directories(dir_.path() / "games" / "gp2");
  testing::write_file(dir_.path() / "games" / "gp2" / "gp2.exe", "stand-in");
  ASSERT_TRUE(make_read_only((dir_.path() / "games" / "gp2" / "gp2.exe").string()));
  // Both the backslash and the capitals must be resolved to games/gp2/gp2.exe, even where file
  // names are case-sensitive. The attribute checked at the end shows that this very file was
  // opened up for the run.
  RunResult result = run({"GAMES\\GP2"});
  EXPECT_EQ(result.out, "hello\n\n" + SUCCESS);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(is_read_only((dir_.path() / "games" / "gp2" / "gp2.exe").string()));
}

TEST_F(RunDriverTest, MessageEdgeCases) {
  struct MessageCase {
    Bytes block;
    std::string shown;
  };
  // An empty block prints nothing at all, but a block of one zero byte is an empty message and
  // still gets its two line ends. Text without a zero byte runs to the end of the block, and
  // percent signs must come out as text, not act as a format.
  const std::vector<MessageCase> cases = {
      {{}, ""},
      {{0}, "\n\n"},
      {testing::bytes_of("no zero byte"), "no zero byte\n\n"},
      {message_text("100% sure: %s %d %n\n"), "100% sure: %s %d %n\n\n\n"},
      // DOS line ends stay as they are: the message's bytes come out as they
      // stand, no CR added (on Windows the test reads CR LF back as LF, so a
      // CR added in front would show as CR here).
#ifdef _WIN32
      {message_text("DOS lines\r\nend\r\n"), "DOS lines\nend\n\n\n"},
#else
      {message_text("DOS lines\r\nend\r\n"), "DOS lines\r\nend\r\n\n\n"},
#endif
  };
  for (const MessageCase& c : cases) {
    PackageContents contents;
    contents.message = c.block;
    installer(contents);
    RunResult result = run({"GP2"});
    EXPECT_EQ(result.out, c.shown + SUCCESS);
    EXPECT_EQ(result.exit_code, 0);
  }
}

// Copies the built program with no package behind it and starts it as "ixtrove", so the fixture's
// run(), which is tied to ADDON.EXE, does not serve here. Listing needs a package as much as
// installing does, hence both sets of arguments.
TEST_F(RunDriverTest, BareInstallerHasNoData) {
  const fs::path bare = dir_.path() / "ixtrove";
  fs::copy_file(IXTROVE_BINARY, bare);
  make_executable(bare.string());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"GP2"}, {"-F"}}) {
    std::vector<std::string> argv = {"./ixtrove"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = testing::run_program(bare.string(), argv, dir_.path());
    EXPECT_EQ(result.out, "Couldn't Find Data!\n" + usage_text("ixtrove", /*bare=*/true));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "  This installer carries no add-on: name an add-on's installer first (ixtrove ADDON.EXE GP2).\n");
  }
}

// Started by a name that does not open (as a shell passes a command found on
// the PATH), the installer still finds its own file.
TEST_F(RunDriverTest, OwnFileFoundWhenStartedByBareName) {
  installer(message_only("hello"));
  RunResult result = testing::run_program((dir_.path() / "ADDON.EXE").string(), {"addon-on-path", "GP2"}, dir_.path());
  EXPECT_EQ(result.out, "hello\n\n" + SUCCESS);
  EXPECT_EQ(result.exit_code, 0);
  // The name it was started by is the one it gets, not its file's path.
  RunResult help = testing::run_program((dir_.path() / "ADDON.EXE").string(), {"addon-on-path", "-?"}, dir_.path());
  // The usage text shows the first eight characters of the name: "addon-on-path" becomes
  // "addon-on".
  EXPECT_EQ(help.out, usage_text("addon-on"));
}

TEST_F(RunDriverTest, DamagedPackagesAreRefusedBeforeAnyWrite) {
  PackageContents contents = listing_package();
  // With all 255 jams kept, setting the count byte to 255 below would change nothing. With two, it
  // claims 253 entries that are not there.
  contents.car_jams.resize(2);
  const fs::path installer_path = installer(contents);
  const Bytes good = testing::read_file(installer_path);
  // The package begins right behind the stub, so the offsets below count from here. They follow
  // the package's layout and must change with it.
  const std::size_t stub = testing::installer_stub().size();
  struct DamageCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool bare = false;  // left with no package behind it: the bare installer's usage
  };
  // The second case takes out four bytes (from 9 to 5 before the end) and keeps the last five, so
  // the file still ends as a whole one does. Cutting to the stub leaves no package at all, which
  // is why that case alone expects the bare usage.
  const std::vector<DamageCase> cases = {
      {"cut by one byte", [](Bytes& b) { b.pop_back(); }},
      {"cut in the middle of the last section", [](Bytes& b) { b.erase(b.end() - 9, b.end() - 5); }},
      {"cut to the stub", [stub](Bytes& b) { b.resize(stub); }, true},
      {"message length past the end", [stub](Bytes& b) { testing::put_le16(b, stub + 40, 0xFFFF); }},
      {"car jam count past the entries", [stub](Bytes& b) { b[stub + 10] = 255; }},
      {"table row far outside", [stub](Bytes& b) { testing::put_le32(b, stub + 36, 0x7FFFFFFF); }},
  };
  for (const DamageCase& c : cases) {
    // Starts again from the whole installer, so the damage of one case does not carry over into
    // the next.
    Bytes bytes = good;
    c.damage(bytes);
    testing::write_file(installer_path, bytes);
    ASSERT_TRUE(make_read_only((dir_.path() / "GP2" / "GP2.EXE").string()));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"GP2"}, {"GP2", "-F"}}) {
      RunResult result = run(args);
      // The whole output is compared, so neither the message nor part of a listing may be printed
      // before the damage is noticed.
      EXPECT_EQ(result.out, "Couldn't Find Data!\n" + usage_text("ADDON", c.bare)) << c.name;
      EXPECT_EQ(result.exit_code, 1) << c.name;
    }
    EXPECT_EQ(testing::read_file(dir_.path() / "GP2" / "GP2.EXE"), testing::bytes_of("stand-in game")) << c.name;
    // GP2.EXE must still be the one entry in the game directory: a refused package leaves no new
    // file or folder there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "GP2"), fs::directory_iterator()), 1) << c.name;
  }
}

}  // namespace
}  // namespace ixtrove
