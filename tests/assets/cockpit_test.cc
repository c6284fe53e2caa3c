/*
 * Installs cockpit entries into a temporary game directory and compares whole files with what
 * should be there. sample_tables makes the contents, table_block lays them out as the package
 * stores them, and put_tables applies them to a copy of the original GP2.EXE. install runs the
 * picture and the tables as one step and leaves the console text and the stream position in the
 * fixture. The failing cases check that what stood there before still does.
 */
#include "assets/cockpit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "support/file_size_limit.h"
#include "support/journal_step.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::append_le32;
using testing::Bytes;
using testing::ConsoleCapture;
using testing::get_le32;
using testing::pattern_bytes;
using testing::put_le32;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Just long enough to hold the high-detail record table, which ends last.
constexpr std::size_t EXE_SIZE = COCKPIT_HIGH_RECORD_TABLE + COCKPIT_RECORD_TABLE_SIZE + 16;

// Each record has three words in the package but only the first two go into GP2.EXE, so its stride
// is 12 bytes in the one and 8 in the other.
struct CockpitTables {
  std::array<std::array<std::uint32_t, 3>, COCKPIT_RECORD_COUNT> records{};
  std::array<std::uint32_t, COCKPIT_VALUE_COUNT> values{};
};

// Distinct values everywhere, with record 28 = (100, 200) and record 35 =
// (5, -3) as stored in the package.
CockpitTables sample_tables(std::uint32_t seed) {
  CockpitTables tables;
  for (std::uint32_t i = 0; i < COCKPIT_RECORD_COUNT; ++i) {
    tables.records[i] = {seed + 0x1000 + i, seed + 0x2000 + i, 0xDEAD0000 + i};
  }
  // Records 32 to 41 are stored as offsets from record 28: record 33 holds (33, -33) and ends up
  // as (133, 167) in GP2.EXE.
  for (std::uint32_t i = 32; i <= 41; ++i) tables.records[i] = {i, 0u - i, 0xDEAD0000 + i};
  tables.records[28] = {100, 200, 0xDEAD001C};
  // Set after the loop, which would otherwise overwrite it with (35, -35).
  tables.records[35] = {5, static_cast<std::uint32_t>(-3), 0xDEAD0023};
  for (std::uint32_t i = 0; i < COCKPIT_VALUE_COUNT; ++i) tables.values[i] = seed + 0x5000 + i;
  return tables;
}

Bytes table_block(const CockpitTables& tables) {
  Bytes block;
  for (const auto& record : tables.records) {
    for (std::uint32_t field : record) append_le32(block, field);
  }
  for (std::uint32_t value : tables.values) append_le32(block, value);
  return block;
}

// GP2.EXE as it should read after the tables went in at the given places.
void put_tables(Bytes& exe, const CockpitTables& tables, std::uint32_t record_table, std::uint32_t value_table) {
  for (std::size_t i = 0; i < COCKPIT_RECORD_COUNT; ++i) {
    std::uint32_t first = tables.records[i][0];
    std::uint32_t second = tables.records[i][1];
    // The base is record 28 as the package has it. Unsigned addition wraps, so 200 plus 0xFFFFFFFD
    // (-3) gives 197.
    if (i >= 32 && i <= 41) {
      first += tables.records[28][0];
      second += tables.records[28][1];
    }
    put_le32(exe, record_table + 8 * i, first);
    put_le32(exe, record_table + 8 * i + 4, second);
  }
  for (std::size_t i = 0; i < COCKPIT_VALUE_COUNT; ++i) put_le32(exe, value_table + 4 * i, tables.values[i]);
}

// Each test gets a fresh directory with GP2.EXE and an empty BITMAPS. exe_ keeps the original
// bytes, for comparison and for resetting the file between cases.
class CockpitTest : public ::testing::Test {
 protected:
  CockpitTest() : exe_(pattern_bytes(EXE_SIZE, 11)) {
    fs::create_directory(bitmaps());
    write_file(exe_path(), exe_);
  }

  std::string game_dir() const { return dir_.path().string(); }
  fs::path bitmaps() const { return dir_.path() / "BITMAPS"; }
  fs::path exe_path() const { return dir_.path() / "GP2.EXE"; }
  // The picture, then the tables read on from where it ended.
  Status install_entry(const InstallContext& context, File& stream, std::uint8_t detail, std::uint32_t bitmap_size) {
    Status status = install_cockpit_bitmap(context, stream, game_dir(), detail, bitmap_size);
    // A picture that fails ends the entry here with its own status, before GP2.EXE is touched.
    return status ? patch_cockpit_tables(context, stream, game_dir(), detail) : status;
  }
  File package(const Bytes& body) {
    write_file(dir_.path() / "package.bin", body);
    return File::open_native(dir_.file("package.bin"), "rb");
  }

  // One cockpit entry as the patch sequence runs it: the tables only after
  // the picture went in, the stream read on from where the picture ended.
  Status install(const Bytes& entry_body, std::uint8_t detail, std::uint32_t bitmap_size) {
    File stream = package(entry_body);
    ConsoleCapture capture;
    Status result = testing::run_as_step(
        game_dir(), [&](const InstallContext& context) { return install_entry(context, stream, detail, bitmap_size); });
    printed = capture.text();
    consumed = stream.tell();
    return result;
  }

  // Sorted because directory iteration has no fixed order. Everything in the folder is listed, so
  // a leftover "C .$" shows up too.
  std::vector<std::string> pictures() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bitmaps())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  Bytes exe_;
  std::string printed;
  std::int64_t consumed = -1;
};

// The table addresses are written out as numbers, so a wrong constant in the header can't shift
// the expectation along with the result.
TEST_F(CockpitTest, InstallsPictureAndTablesForEachDetailLevel) {
  struct Case {
    std::uint8_t detail;
    const char* picture;
    std::uint32_t record_table;
    std::uint32_t value_table;
  };
  for (Case c : {Case{0, "CPITHI.PCX", 0x139C7C, 0x1399BC}, Case{1, "CPITLOW.PCX", 0x139778, 0x1394B8}}) {
    SCOPED_TRACE(c.picture);
    // In the second round GP2.EXE still holds the first round's tables, while `expected` starts
    // from the original bytes.
    write_file(exe_path(), exe_);
    write_file(bitmaps() / c.picture, "old picture");
    Bytes bitmap = pattern_bytes(5000, c.detail);
    CockpitTables tables = sample_tables(c.detail * 0x100000u);
    Bytes body = bitmap;
    Bytes block = table_block(tables);
    body.insert(body.end(), block.begin(), block.end());

    ASSERT_TRUE(install(body, c.detail, static_cast<std::uint32_t>(bitmap.size())));
    EXPECT_EQ(printed, std::string("  ") + c.picture + "...");
    EXPECT_EQ(consumed, static_cast<std::int64_t>(bitmap.size() + COCKPIT_TABLES_SIZE));
    EXPECT_EQ(read_file(bitmaps() / c.picture), bitmap);

    Bytes exe = read_file(exe_path());
    Bytes expected = exe_;
    put_tables(expected, tables, c.record_table, c.value_table);
    EXPECT_EQ(exe, expected);
    // Record 28 as it stands, record 35 relative to it; no `third` in GP2.EXE.
    EXPECT_EQ(get_le32(exe, c.record_table + 28 * 8), 100u);
    EXPECT_EQ(get_le32(exe, c.record_table + 28 * 8 + 4), 200u);
    EXPECT_EQ(get_le32(exe, c.record_table + 35 * 8), 105u);
    EXPECT_EQ(get_le32(exe, c.record_table + 35 * 8 + 4), 197u);
  }
  EXPECT_EQ(pictures(), (std::vector<std::string>{"CPITHI.PCX", "CPITLOW.PCX"}));
}

// The two levels' tables overlap by one word: 0x139778 + 72 * 8 + 4 = 0x1399BC. GP2.EXE is not
// reset between the installs, so that word shows which came last: 0x202048 from the low tables,
// then 0x105000 once the high ones go in again.
TEST_F(CockpitTest, LaterCockpitDecidesTheSharedWord) {
  CockpitTables high = sample_tables(0x100000);
  CockpitTables low = sample_tables(0x200000);
  Bytes high_body = table_block(high);
  Bytes low_body = table_block(low);
  // The low-detail record table ends with record 72's `second` on the first
  // high-detail value.
  ASSERT_EQ(COCKPIT_LOW_RECORD_TABLE + 72 * 8 + 4, COCKPIT_HIGH_VALUE_TABLE);

  ASSERT_TRUE(install(high_body, 0, 0));
  ASSERT_TRUE(install(low_body, 1, 0));
  EXPECT_EQ(get_le32(read_file(exe_path()), COCKPIT_HIGH_VALUE_TABLE), low.records[72][1]);

  ASSERT_TRUE(install(high_body, 0, 0));
  EXPECT_EQ(get_le32(read_file(exe_path()), COCKPIT_HIGH_VALUE_TABLE), high.values[0]);
}

// A bitmap size of 0 still creates the picture, as an empty file, and prints all three dots.
TEST_F(CockpitTest, EmptyBitmapStillWritesTheTables) {
  CockpitTables tables = sample_tables(0);
  ASSERT_TRUE(install(table_block(tables), 0, 0));
  EXPECT_EQ(printed, "  CPITHI.PCX...");
  EXPECT_EQ(read_file(bitmaps() / "CPITHI.PCX"), Bytes{});
  Bytes expected = exe_;
  put_tables(expected, tables, COCKPIT_HIGH_RECORD_TABLE, COCKPIT_HIGH_VALUE_TABLE);
  EXPECT_EQ(read_file(exe_path()), expected);
}

// The printed text tells how far each case got: nothing without a picture for the level, the name
// alone when the temporary can't be made, one dot when the bitmap runs out.
TEST_F(CockpitTest, PictureThatCannotBeWrittenLeavesOldFiles) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::size_t package_size;
    std::uint8_t detail;
    const char* printed;
  };
  const std::vector<Case> cases = {
      {"bitmap cut short", [] {}, 3000, 0, "  CPITHI.PCX."},
      {"C .$ cannot be created", [this] { fs::create_directory(bitmaps() / "C .$"); }, 6580, 0, "  CPITHI.PCX"},
      {"no picture for the detail level", [] {}, 6580, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(bitmaps());
    fs::create_directory(bitmaps());
    write_file(bitmaps() / "CPITHI.PCX", "old picture");
    // Runs before the listing is taken, so a "C .$" directory made here counts as part of the
    // expected state.
    c.setup();
    std::vector<std::string> before = pictures();

    EXPECT_FALSE(install(pattern_bytes(c.package_size, 3), c.detail, 5000));
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(pictures(), before);
    EXPECT_EQ(read_file(bitmaps() / "CPITHI.PCX"), testing::bytes_of("old picture"));
    EXPECT_EQ(read_file(exe_path()), exe_);
  }
}

// A file can't replace a directory, so the install fails after two dots, with the temporary
// already written. The temporary must then go, and the tables, though complete in the package,
// must stay out of GP2.EXE.
TEST_F(CockpitTest, FailedRenameDropsTheTemporary) {
  fs::create_directory(bitmaps() / "CPITLOW.PCX");
  write_file(bitmaps() / "CPITLOW.PCX" / "KEEP", "keep");
  EXPECT_FALSE(install(pattern_bytes(100 + COCKPIT_TABLES_SIZE, 4), 1, 100));
  EXPECT_EQ(printed, "  CPITLOW.PCX..");
  EXPECT_EQ(pictures(), std::vector<std::string>{"CPITLOW.PCX"});
  EXPECT_EQ(read_file(exe_path()), exe_);
}

// Calls patch_cockpit_tables directly with a default context, not through run_as_step, so no step
// around it could put GP2.EXE back.
TEST_F(CockpitTest, TablesAreNotWrittenIntoAnUnfitGame) {
  struct Case {
    const char* what;
    std::size_t block_size;
    std::size_t exe_size;  // 0: no GP2.EXE
  };
  const std::vector<Case> cases = {
      {"table block cut short", COCKPIT_TABLES_SIZE - 1, EXE_SIZE},
      {"GP2.EXE ends before the tables", COCKPIT_TABLES_SIZE, COCKPIT_HIGH_RECORD_TABLE + 100},
      {"GP2.EXE missing", COCKPIT_TABLES_SIZE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(exe_path());
    // In the case that ends 100 bytes into the record table, the first twelve records would still
    // fit; a call that wrote before checking the length would change them.
    Bytes exe(exe_.begin(), exe_.begin() + c.exe_size);
    if (c.exe_size != 0) write_file(exe_path(), exe);
    File stream = package(pattern_bytes(c.block_size, 5));
    EXPECT_FALSE(patch_cockpit_tables({}, stream, game_dir(), 0));
    if (c.exe_size != 0) {
      EXPECT_EQ(read_file(exe_path()), exe);
    } else {
      EXPECT_FALSE(fs::exists(exe_path()));
    }
  }
}

// The 64 KiB picture meets a limit of 16 KiB, so writing the temporary fails with EFBIG after it
// was created.
TEST_F(CockpitTest, FailedWriteKeepsTheOldPicture) {
  write_file(bitmaps() / "CPITHI.PCX", "old picture");
  Bytes body = pattern_bytes(64 * 1024 + COCKPIT_TABLES_SIZE, 6);
  // Written before the limit applies, as the package itself is larger than 16 KiB.
  File stream = package(body);
  std::optional<Status> result = testing::run_with_file_size_limit(16 * 1024, [&] {
    return testing::run_as_step(
        game_dir(), [&](const InstallContext& context) { return install_entry(context, stream, 0, 64 * 1024); });
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, failure(Operation::WRITE, EFBIG, std::string("BITMAPS") + NATIVE_SEPARATOR + "C .$"));
  EXPECT_EQ(pictures(), std::vector<std::string>{"CPITHI.PCX"});
  EXPECT_EQ(read_file(bitmaps() / "CPITHI.PCX"), testing::bytes_of("old picture"));
  EXPECT_EQ(read_file(exe_path()), exe_);
}

}  // namespace
}  // namespace ixtrove
