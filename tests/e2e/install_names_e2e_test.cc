// Installs with names: each restore point keeps the installer's name, the
// first line of its message, when it ran and how many files it changed; -L
// lists them, -U says which it takes out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "package/package_writer.h"
#include "standin/game_tree.h"
#include "support/installer_run.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::RunResult;
using testing::TempDir;

class InstallNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::make_game_tree(dir_.path() / "GP2"); }

  // An installer `name` whose message is `message` and which installs the
  // jams `jams`.
  void make(const std::string& name, const std::string& message, const std::vector<std::string>& jams) {
    PackageContents contents;
    contents.message = message_text(message);
    for (const std::string& jam : jams) contents.car_jams.push_back(JamItem{jam, Bytes{1, 2, 3}, 0, 0});
    testing::make_installer(dir_.path() / name, contents);
  }

  RunResult run(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"./" + name, "GP2"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = testing::run_program((dir_.path() / name).string(), argv, dir_.path());
    result.out = testing::without_install_times(std::move(result.out));
    if (result.exit_code == 0) {
      EXPECT_EQ(result.err, "");
    }
    return result;
  }

  TempDir dir_;
};

TEST_F(InstallNamesTest, ListAndUndoNameTheInstalls) {
  make("TYRRELL.EXE", "Tyrrell 1996\r\nby someone", {"TYRRELL.JAM"});
  make("SAMPLE.EXE", "Sample add-on", {"SAMPLE.JAM", "OTHER.JAM"});
  RunResult none = run("SAMPLE.EXE", {"-L"});
  EXPECT_EQ(none.out, "No Installs Kept!\n");
  EXPECT_EQ(none.exit_code, 0);

  ASSERT_EQ(run("TYRRELL.EXE", {}).exit_code, 0);
  ASSERT_EQ(run("SAMPLE.EXE", {}).exit_code, 0);
  const auto installed = testing::tree_files(dir_.path() / "GP2");
  // Any installer lists them, and changes nothing.
  RunResult listed = run("TYRRELL.EXE", {"-L"});
  std::string shown = listed.out;
  // The date and time are the clock's: the lines are compared without them.
  for (std::size_t at = shown.find("  20"); at != std::string::npos; at = shown.find("  20", at + 1)) {
    shown.replace(at + 2, 16, "<when>");
  }
  EXPECT_EQ(shown,
            "Installs Kept, Newest First:\n"
            "   1  <when>  SAMPLE.EXE  Sample add-on  (2 files)\n"
            "   2  <when>  TYRRELL.EXE  Tyrrell 1996  (1 file)\n");
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_TRUE(testing::tree_files(dir_.path() / "GP2") == installed);

  // -U from the other installer says whose install it takes out.
  RunResult undone = run("TYRRELL.EXE", {"-U"});
  EXPECT_EQ(undone.out,
            "Undoing SAMPLE.EXE, installed <when>\n  SAMPLE.JAM...Done!\n  OTHER.JAM...Done!\n\n"
            "The Last Install Has Been Undone!\n");
  RunResult left = run("SAMPLE.EXE", {"-L"});
  EXPECT_NE(left.out.find("   1  "), std::string::npos);
  EXPECT_EQ(left.out.find("SAMPLE.EXE"), std::string::npos) << left.out;
  EXPECT_NE(left.out.find("TYRRELL.EXE  Tyrrell 1996  (1 file)"), std::string::npos) << left.out;

  // A name that fails its check is no name: the point is still undone, as
  // one made before installs had names.
  for (const auto& entry : fs::directory_iterator(dir_.path() / "GP2" / "IXTROVE")) {
    if (!fs::exists(entry.path() / "NAME.DAT")) continue;
    Bytes bytes = testing::read_file(entry.path() / "NAME.DAT");
    bytes[10] ^= 0x20;
    testing::write_file(entry.path() / "NAME.DAT", bytes);
  }
  RunResult unnamed = run("SAMPLE.EXE", {"-L"});
  EXPECT_EQ(unnamed.out, "Installs Kept, Newest First:\n   1  (no name: an older install)  (1 file)\n");
  RunResult last = run("SAMPLE.EXE", {"-U"});
  EXPECT_EQ(last.out, "Undoing Last Install\n  TYRRELL.JAM...Done!\n\nThe Last Install Has Been Undone!\n");
}

// The seventeenth install drops the oldest point and says whose it was.
TEST_F(InstallNamesTest, DroppingTheOldestPointIsSaid) {
  make("FIRST.EXE", "First", {"FIRST.JAM"});
  ASSERT_EQ(run("FIRST.EXE", {}).exit_code, 0);
  make("NEXT.EXE", "Next", {"NEXT.JAM"});
  for (int i = 0; i < 15; ++i) {
    RunResult result = run("NEXT.EXE", {});
    ASSERT_EQ(result.out, "Next\n\n\nPatching Car Jam(s)\n  NEXT.JAM....Done!\n\n"
                          "All Game Files Have Been Patched Successfully!\n")
        << i;
  }
  RunResult dropping = run("NEXT.EXE", {});
  EXPECT_EQ(dropping.out,
            "Next\n\n\nPatching Car Jam(s)\n  NEXT.JAM....Done!\n\n"
            "Oldest Restore Point Dropped (16 Are Kept): FIRST.EXE, installed <when>\n\n"
            "All Game Files Have Been Patched Successfully!\n");
  EXPECT_EQ(dropping.exit_code, 0);
}

// The reader of NAME.DAT takes back what the writer wrote and nothing else.
TEST(InstallNameTest, ReaderTakesOnlyWhatTheWriterWrites) {
  const std::vector<std::uint8_t> message = {'A', 0x1B, '[', '2', 'J', '\r', '\n', 'x'};
  InstallName name = install_name_of("C:\\ADDONS\\WILL IAMS.EXE", message, "2027-01-01 15:40");
  EXPECT_EQ(name.installer, "WILL?IAMS.EXE");
  EXPECT_EQ(name.first_line, "A?[2J");
  name.files = 3;
  const std::vector<std::uint8_t> bytes = install_name_bytes(name);
  EXPECT_EQ(parse_install_name(bytes), name);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(parse_install_name(std::span(bytes.data(), cut))) << cut;
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::vector<std::uint8_t> changed = bytes;
    changed[at] ^= 0x01;
    EXPECT_FALSE(parse_install_name(changed)) << at;
  }
  EXPECT_EQ(install_name_of("X.EXE", {}, "not a time").when, "0000-00-00 00:00");
}

}  // namespace
}  // namespace ixtrove
