// A whole file put in place through the write path: the restore point keeps
// the length and digest of what the file holds, which the write path follows
// as the temporary file is written rather than reading it back; a temporary
// file that is not put in place goes, and a failure says why.
#include "journal/write_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::TempDir;

bool put(File& file, std::string_view text) { return file.write(text.data(), text.size()).ok(); }

std::string text_of(const std::filesystem::path& path) {
  const auto bytes = testing::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(WritePathTest, RecordsWhatTheReplacedFileHoldsHoweverItWasWritten) {
  struct Case {
    const char* label;
    std::function<bool(File&)> write;
  };
  const std::vector<Case> cases = {
      {"in pieces", [](File& f) { return put(f, "abc") && put(f, "defgh") && put(f, std::string(70000, 'z')); }},
      {"rewritten after a seek", [](File& f) { return put(f, "abcdefgh") && f.seek(2) && put(f, "XY"); }},
      {"a positioned write", [](File& f) { return put(f, "abcdefgh") && f.write_at(0, "Z", 1) && put(f, "ij"); }},
      {"read between writes",
       [](File& f) {
         char c;
         return put(f, "abcdefgh") && f.seek(0) && f.read(&c, 1) == 1 && put(f, "Q");
       }},
  };
  for (const bool grouped : {false, true}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + (grouped ? ", in a group" : ""));
    TempDir dir;
    const std::string game = dir.path().string();
    std::filesystem::create_directory(dir.path() / "GAMEJAMS");
    {
      Journal journal(game);
      ChangeGroup group(journal.tree(), journal);
      const InstallContext context{&journal.tree(), &journal, grouped ? &group : nullptr};
      {
        TemporaryFile temporary(context, game + "\\" + std::string(JAM_TEMPORARY), /*buffered=*/false);
        ASSERT_TRUE(temporary);
        ASSERT_TRUE(c.write(temporary.file()));
        ASSERT_TRUE(temporary.close());
        ASSERT_TRUE(temporary.commit(game + "\\GAMEJAMS\\OUT.JAM"));
      }
      if (grouped) {
        ASSERT_TRUE(group.commit());
      }
      ASSERT_TRUE(journal.end_step({}));
      ASSERT_TRUE(journal.finish());
    }
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
    ASSERT_TRUE(fingerprint_file(dir.file("GAMEJAMS/OUT.JAM"), size, digest));
    std::vector<JournalRecord> records = read_journal(dir.file("IXTROVE/P0000001/POINT.DAT"));
    // Alone, the temporary name is recorded first; a group's need no record.
    ASSERT_EQ(records.size(), grouped ? 1u : 2u);
    EXPECT_EQ(records.back().kind, RecordKind::CREATED);
    EXPECT_EQ(records.back().new_size, size);
    EXPECT_EQ(records.back().new_digest, digest);
  }
  }
}

TEST(WritePathTest, ATemporaryNameIsRecordedOnceAndEveryFailedStepRemovesIt) {
  TempDir dir;
  const std::string game = dir.path().string();
  std::filesystem::create_directory(dir.path() / "GAMEJAMS");
  const std::string temporary_path = game + "\\" + std::string(JAM_TEMPORARY);
  {
    Journal journal(game);
    const InstallContext context{&journal.tree(), &journal};
    for (const char* target : {"\\GAMEJAMS\\ONE.JAM", "\\GAMEJAMS\\TWO.JAM"}) {
      TemporaryFile temporary(context, temporary_path);
      ASSERT_TRUE(temporary);
      ASSERT_TRUE(put(temporary.file(), target));
      ASSERT_TRUE(temporary.close());
      ASSERT_TRUE(temporary.commit(game + target));
      ASSERT_TRUE(journal.end_step({}));
    }
    // A step that fails after making the temporary file under that name (and
    // keeping it, as a killed run would).
    {
      TemporaryFile temporary(context, temporary_path);
      ASSERT_TRUE(temporary);
      ASSERT_TRUE(temporary.close());
      File copy = File::create_new_native(dir.file("GAMEJAMS/copy"));
      ASSERT_TRUE(copy.close());
    }
    std::filesystem::rename(dir.file("GAMEJAMS/copy"), dir.file("GAMEJAMS/J .$"));
    EXPECT_FALSE(journal.end_step(failure(Operation::WRITE, EIO)));
    EXPECT_FALSE(std::filesystem::exists(dir.file("GAMEJAMS/J .$")));

    std::vector<JournalRecord> records = read_journal(dir.file("IXTROVE/P0000001/JOURNAL.$"));
    std::vector<RecordKind> kinds;
    for (const JournalRecord& record : records) kinds.push_back(record.kind);
    EXPECT_EQ(kinds, (std::vector<RecordKind>{RecordKind::TEMPORARY, RecordKind::CREATED, RecordKind::CREATED}));
    ASSERT_TRUE(journal.finish());
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("GAMEJAMS/ONE.JAM")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("GAMEJAMS/TWO.JAM")));
}

TEST(WritePathTest, ATemporaryFileNotPutInPlaceGoesAndAFailedCommitSaysWhy) {
  TempDir dir;
  const std::string game = dir.path().string();
  std::filesystem::create_directory(dir.path() / "GAMEJAMS");
  std::filesystem::create_directory(dir.path() / "GAMEJAMS" / "DIR.JAM");
  const std::string temporary_path = game + "\\" + std::string(JAM_TEMPORARY);
  {
    // Dropped while it is written.
    TemporaryFile temporary({}, temporary_path);
    ASSERT_TRUE(temporary);
    ASSERT_TRUE(temporary.write("abc", 3));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("GAMEJAMS/J .$")));
  {
    // A directory in the target's place is not replaced; the file goes.
    Journal journal(game);
    const InstallContext context{&journal.tree(), &journal};
    {
      TemporaryFile temporary(context, temporary_path);
      ASSERT_TRUE(temporary);
      ASSERT_TRUE(temporary.write("abc", 3));
      EXPECT_EQ(temporary.commit(game + "\\GAMEJAMS\\DIR.JAM"),
                failure(Operation::RENAME, EISDIR, std::string("GAMEJAMS") + NATIVE_SEPARATOR + "DIR.JAM"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("GAMEJAMS/J .$")));
    EXPECT_FALSE(journal.end_step(failure(Operation::RENAME, EISDIR)));
    ASSERT_TRUE(journal.finish());
  }
  // A folder that is missing: nothing is made, and the status names the file.
  TemporaryFile missing({}, game + "\\BITMAPS\\C .$");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.status().operation, Operation::CREATE);
  EXPECT_EQ(missing.status().error, ENOENT);
  EXPECT_EQ(missing.status().path, game + "\\BITMAPS\\C .$");
  EXPECT_EQ(missing.commit(game + "\\BITMAPS\\CPITHI.PCX"), missing.status());
}

// Files and writes in place held in a group: the files are made as one after
// the other would have left them (a later file for the same target wins,
// under the name the first gave it; a dropped step leaves nothing), reads
// see the writes held, the records follow the order things were handed
// over, and a commit that fails is taken back whole.
TEST(WritePathTest, AGroupMakesItsStepsAsOneAfterTheOtherAndFailsWhole) {
  TempDir dir;
  const std::string game = dir.path().string();
  std::filesystem::create_directory(dir.path() / "GAMEJAMS");
  testing::write_file(dir.path() / "GAMEJAMS" / "OLD.JAM", "old");
  testing::write_file(dir.path() / "GP2.EXE", std::string(64, '-'));
  const std::string temporary_path = game + "\\" + std::string(JAM_TEMPORARY);
  auto hand_jam = [&](const InstallContext& context, std::string_view text, std::string_view target) {
    TemporaryFile temporary(context, temporary_path, /*buffered=*/false);
    return temporary && temporary.write(text.data(), text.size()) && temporary.close() &&
           temporary.commit(game + "\\GAMEJAMS\\" + std::string(target));
  };
  std::vector<std::string> jams_before_commit;
  {
    Journal journal(game);
    ChangeGroup group(journal.tree(), journal);
    const InstallContext context{&journal.tree(), &journal, &group};
    ASSERT_TRUE(hand_jam(context, "first", "OLD.JAM"));
    {
      PlacedWrites exe;
      ASSERT_TRUE(exe.open(context, game + "\\GP2.EXE"));
      exe.put(10, reinterpret_cast<const std::uint8_t*>("XY"), 2);
      ASSERT_TRUE(commit_places(exe));
      EXPECT_TRUE(exe.close());
    }
    ASSERT_TRUE(hand_jam(context, "second", "old.jam"));
    const ChangeGroup::Mark mark = group.mark();
    ASSERT_TRUE(hand_jam(context, "dropped", "NEW.JAM"));
    group.drop_since(mark);
    {
      PlacedWrites exe;
      ASSERT_TRUE(exe.open(context, game + "\\GP2.EXE", /*update=*/false));
      std::uint8_t seen[4] = {};
      ASSERT_TRUE(exe.read(9, seen, 4));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen), 4), "-XY-");
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "GAMEJAMS")) {
      jams_before_commit.push_back(entry.path().filename().string());
    }
    std::sort(jams_before_commit.begin(), jams_before_commit.end());
    EXPECT_EQ(text_of(dir.path() / "GP2.EXE"), std::string(64, '-'));
    ASSERT_TRUE(journal.end_step(group.commit()));

    // A second group whose target turns into a directory before it commits.
    ASSERT_TRUE(hand_jam(context, "third", "OLD.JAM"));
    ASSERT_TRUE(hand_jam(context, "fourth", "DIR.JAM"));
    std::filesystem::create_directory(dir.path() / "GAMEJAMS" / "DIR.JAM");
    EXPECT_EQ(group.commit(), failure(Operation::RENAME, EISDIR, std::string("GAMEJAMS") + NATIVE_SEPARATOR + "DIR.JAM"));
    EXPECT_FALSE(journal.end_step(failure(Operation::RENAME, EISDIR)));
    ASSERT_TRUE(journal.finish());
  }
  // The temporary files were numbered, and all but the dropped one stood
  // until the commit.
  EXPECT_EQ(jams_before_commit, (std::vector<std::string>{"J .$", "J1 .$", "OLD.JAM"}));
  EXPECT_EQ(text_of(dir.path() / "GAMEJAMS" / "OLD.JAM"), "second");
  std::vector<std::string> jams;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "GAMEJAMS")) {
    jams.push_back(entry.path().filename().string());
  }
  std::sort(jams.begin(), jams.end());
  EXPECT_EQ(jams, (std::vector<std::string>{"DIR.JAM", "OLD.JAM"}));
  EXPECT_EQ(text_of(dir.path() / "GP2.EXE"), std::string(10, '-') + "XY" + std::string(52, '-'));
  std::vector<RecordKind> kinds;
  for (const JournalRecord& record : read_journal(dir.file("IXTROVE/P0000001/POINT.DAT"))) {
    if (record.kind != RecordKind::TEMPORARY) kinds.push_back(record.kind);
  }
  EXPECT_EQ(kinds, (std::vector<RecordKind>{RecordKind::RANGE, RecordKind::ASIDE}));
}

}  // namespace
}  // namespace ixtrove
