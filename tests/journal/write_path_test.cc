// A whole file put in place through the write path: the restore point keeps
// the length and digest of what the file holds, which the write path follows
// as the temporary file is written rather than reading it back.
#include "journal/write_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::TempDir;

bool put(File& file, std::string_view text) { return file.write(text.data(), text.size()); }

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string game = dir.path().string();
    std::filesystem::create_directory(dir.path() / "GAMEJAMS");
    {
      Journal journal(game);
      File temporary = create_temporary(game + "\\" + std::string(JAM_TEMPORARY), /*buffered=*/false);
      ASSERT_TRUE(temporary);
      ASSERT_TRUE(c.write(temporary));
      ASSERT_TRUE(temporary.close());
      ASSERT_TRUE(replace_with_temporary(game + "\\" + std::string(JAM_TEMPORARY), game + "\\GAMEJAMS\\OUT.JAM"));
      ASSERT_TRUE(end_journal_step(true));
      ASSERT_TRUE(finish_journal());
    }
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
    ASSERT_TRUE(fingerprint_file(dir.file("GAMEJAMS/OUT.JAM"), size, digest));
    std::vector<JournalRecord> records = read_journal(dir.file("IXTROVE/P0000001/POINT.DAT"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].kind, RecordKind::CREATED);
    EXPECT_EQ(records[1].new_size, size);
    EXPECT_EQ(records[1].new_digest, digest);
  }
}

TEST(WritePathTest, ATemporaryNameIsRecordedOnceAndEveryFailedStepRemovesIt) {
  TempDir dir;
  const std::string game = dir.path().string();
  std::filesystem::create_directory(dir.path() / "GAMEJAMS");
  const std::string temporary_path = game + "\\" + std::string(JAM_TEMPORARY);
  {
    Journal journal(game);
    for (const char* target : {"\\GAMEJAMS\\ONE.JAM", "\\GAMEJAMS\\TWO.JAM"}) {
      File temporary = create_temporary(temporary_path);
      ASSERT_TRUE(temporary);
      ASSERT_TRUE(put(temporary, target));
      ASSERT_TRUE(temporary.close());
      ASSERT_TRUE(replace_with_temporary(temporary_path, game + target));
      ASSERT_TRUE(end_journal_step(true));
    }
    // A step that fails after making the temporary file under that name.
    File temporary = create_temporary(temporary_path);
    ASSERT_TRUE(temporary);
    ASSERT_TRUE(temporary.close());
    EXPECT_FALSE(end_journal_step(false));
    EXPECT_FALSE(std::filesystem::exists(dir.file("GAMEJAMS/J .$")));

    std::vector<JournalRecord> records = read_journal(dir.file("IXTROVE/P0000001/JOURNAL.$"));
    std::vector<RecordKind> kinds;
    for (const JournalRecord& record : records) kinds.push_back(record.kind);
    EXPECT_EQ(kinds, (std::vector<RecordKind>{RecordKind::TEMPORARY, RecordKind::CREATED, RecordKind::CREATED}));
    ASSERT_TRUE(finish_journal());
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("GAMEJAMS/ONE.JAM")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("GAMEJAMS/TWO.JAM")));
}

#ifndef _WIN32
TEST(WritePathTest, ATemporaryIsFoundUnderItsNameAsTheRunLeftIt) {
  TempDir dir;
  const std::string game = dir.path().string();
  PathCacheScope scope;
  Journal journal(game);
  File temporary = create_temporary(game + "\\t.$", /*buffered=*/false);
  ASSERT_TRUE(temporary);
  ASSERT_TRUE(put(temporary, "first"));
  ASSERT_TRUE(temporary.close());
  // The run makes the name over in another case: "t.$" now finds "T.$".
  ASSERT_TRUE(remove_native_file(dir.file("t.$")));
  File again = File::create_new_native(dir.file("T.$"));
  ASSERT_TRUE(again && put(again, "second") && again.close());
  ASSERT_TRUE(replace_with_temporary(game + "\\t.$", game + "\\OUT.DAT"));
  EXPECT_EQ(testing::read_file(dir.file("OUT.DAT")), testing::bytes_of("second"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("T.$")));
  EXPECT_TRUE(end_journal_step(true));
}
#endif

}  // namespace
}  // namespace ixtrove
