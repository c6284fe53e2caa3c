// Journals, restore points and undo lists read back after a torn write or a
// broken check: a journal keeps the records in front of the damage, the
// other files are whole or refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace ixtrove {
namespace {

JournalRecord range_record() {
  JournalRecord record;
  record.kind = RecordKind::RANGE;
  record.path = "GP2.EXE";
  record.offset = 1000;
  record.old_bytes = {1, 2, 3, 4, 5};
  record.new_bytes = {6, 7, 8, 9, 10};
  return record;
}

JournalRecord whole_file_record(RecordKind kind, std::string path, std::string aside = {}) {
  JournalRecord record;
  record.kind = kind;
  record.path = std::move(path);
  record.aside = std::move(aside);
  record.new_size = 700;
  record.new_digest = 0x0123456789ABCDEFull;
  return record;
}

std::vector<JournalRecord> written_records() {
  return {range_record(), whole_file_record(RecordKind::ASIDE, "GAMEJAMS/WILLIAMS.JAM", "00000001.OLD"),
          whole_file_record(RecordKind::CREATED, "GAMEJAMS/NEWCAR.JAM")};
}

// Where each record ends in the file's bytes.
std::vector<std::size_t> record_ends(const std::vector<JournalRecord>& records) {
  std::vector<std::size_t> ends;
  std::vector<JournalRecord> so_far;
  for (const JournalRecord& record : records) {
    so_far.push_back(record);
    ends.push_back(state_file_bytes(so_far).size());
  }
  return ends;
}

bool same_record(const JournalRecord& a, const JournalRecord& b) {
  return a.kind == b.kind && a.path == b.path && a.aside == b.aside && a.new_size == b.new_size &&
         a.new_digest == b.new_digest && a.offset == b.offset && a.old_bytes == b.old_bytes &&
         a.new_bytes == b.new_bytes;
}

// The records read are the first `count` written.
void expect_first(const StateRecords& read, std::size_t count) {
  const std::vector<JournalRecord> written = written_records();
  ASSERT_EQ(read.records.size(), count) << read.refusal;
  for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(same_record(read.records[i], written[i])) << "record " << i;
}

TEST(StateRecordsTest, ATornTailLeavesTheJournalsWholeRecordsAndRefusesAPointCutInARecord) {
  const std::vector<std::uint8_t> bytes = state_file_bytes(written_records());
  const std::vector<std::size_t> ends = record_ends(written_records());
  const std::size_t header = state_file_bytes({}).size();
  // Cut at every length, as a write torn anywhere leaves it.
  for (std::size_t length = header; length <= bytes.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    const std::span<const std::uint8_t> cut(bytes.data(), length);
    std::size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= length) ++whole;
    const bool at_boundary = length == header || (whole > 0 && ends[whole - 1] == length);
    expect_first(parse_state_records(cut, StateFileKind::JOURNAL), whole);
    const StateRecords point = parse_state_records(cut, StateFileKind::RESTORE_POINT);
    if (at_boundary) {
      expect_first(point, whole);
    } else {
      EXPECT_TRUE(point.records.empty());
      EXPECT_NE(point.refusal, "");
    }
  }
}

TEST(StateRecordsTest, ABrokenCheckEndsTheJournalThereAndRefusesAPointWhole) {
  const std::vector<std::uint8_t> bytes = state_file_bytes(written_records());
  const std::vector<std::size_t> ends = record_ends(written_records());
  const std::size_t header = state_file_bytes({}).size();
  struct Case {
    const char* what;
    std::size_t record;  // which record is hit
    std::size_t from_start;  // bytes from its start (its kind byte is 0)
    bool from_end;           // counted from its end instead (its check)
  };
  const Case cases[] = {
      {"kind byte of the first", 0, 0, false},     {"length of the first", 0, 2, false},
      {"path of the first", 0, 9, false},          {"check of the first", 0, 1, true},
      {"path of the second", 1, 7, false},         {"check of the second", 1, 4, true},
      {"digest of the last", 2, 36, false},        {"check of the last", 2, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t start = c.record == 0 ? header : ends[c.record - 1];
    const std::size_t at = c.from_end ? ends[c.record] - c.from_end : start + c.from_start;
    for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      std::vector<std::uint8_t> broken = bytes;
      broken[at] ^= flip;
      expect_first(parse_state_records(broken, StateFileKind::JOURNAL), c.record);
      const StateRecords point = parse_state_records(broken, StateFileKind::RESTORE_POINT);
      EXPECT_TRUE(point.records.empty());
      EXPECT_NE(point.refusal, "");
    }
  }
  // A sector of zeros over the tail (a torn write of the disk's) ends the
  // journal where it begins.
  std::vector<std::uint8_t> zeroed = bytes;
  for (std::size_t i = ends[0] + 3; i < zeroed.size(); ++i) zeroed[i] = 0;
  expect_first(parse_state_records(zeroed, StateFileKind::JOURNAL), 1);
  EXPECT_NE(parse_state_records(zeroed, StateFileKind::RESTORE_POINT).refusal, "");
}

}  // namespace
}  // namespace ixtrove
