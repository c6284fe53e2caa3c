/*
 * These tests build packages in memory with write_package, put them behind a stub as an installer
 * file would hold them, and read them back through index_package. A good package shows where the
 * section table, message, entries, digest block and trailer lie. The damage tests take their byte
 * positions from the index of an intact copy, spoil a fresh copy for each case and compare the
 * place the check names. Others cover checking large packages with and without threads, how the
 * message is shown, and the limits the writer enforces. Expected offsets are spelled out as sums,
 * so a change to the container format has to be carried into them by hand.
 */
#include "package/package.h"

#include <gtest/gtest.h>

#include <functional>

#if defined(__GLIBC__) && !defined(__SANITIZE_THREAD__)
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "package/package_digest.h"
#include "package/package_writer.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::Bytes;
using testing::ConsoleCapture;
using testing::TempDir;

// Offsets in the table and trailer count from the start of the file. With a stub that is not
// empty, an offset counted from the package's start gives a different number and fails the checks.
constexpr std::uint32_t STUB_SIZE = 100;  // stands in for the executable image

JamItem jam(std::string name, Bytes body, std::uint8_t packed = 0) {
  return JamItem{std::move(name), std::move(body), packed, 7};
}

// Fills all eight sections and puts edge cases among the entries: a name of 255 bytes, an empty
// name with an empty body, both cockpit details, and sample number 99, where 100 is refused. The
// index lists the entries by section, so the tests find the car jams at items 2 to 4, the cockpits
// at 8 and 9 and the sounds at 10 and 11.
PackageContents every_kind() {
  PackageContents contents;
  contents.message = message_text("Test add-on\n");
  contents.car_driver_data = Bytes(CAR_DRIVER_SECTION_SIZE, 0x11);
  contents.game_settings = Bytes(GAME_SETTINGS_SECTION_SIZE, 0x22);
  contents.car_jams = {jam("A.JAM", Bytes(10, 1)), jam(std::string(255, 'N'), Bytes(3, 2), 1), jam("", Bytes{})};
  contents.helmet_jam = jam("HELMETS.JAM", Bytes(4, 3));
  contents.wheel_jams = {jam("WHEEL.JAM", Bytes(5, 4))};
  contents.other_jams = {jam("OTHER.JAM", Bytes(6, 5))};
  contents.cockpits = {CockpitItem{1, Bytes(9, 6), Bytes(COCKPIT_TABLES_SIZE, 7)},
                       CockpitItem{0, Bytes{}, Bytes(COCKPIT_TABLES_SIZE, 8)}};
  contents.sound_effects = {SoundItem{7, Bytes(12, 9)}, SoundItem{99, Bytes{}}};
  return contents;
}

// The installer file: a stub of STUB_SIZE bytes, then the package.
Bytes installer_bytes(const PackageContents& contents, const PackageLayout& layout = {}) {
  Bytes bytes(STUB_SIZE, 0xEE);
  std::string error;
  // EXPECT_TRUE and not ASSERT_TRUE, which can only return from a void function. After a refused
  // write the test is marked as failed but still goes on with whatever bytes there are.
  EXPECT_TRUE(write_package(contents, STUB_SIZE, bytes, error, layout)) << error;
  return bytes;
}

// The outcome of one check. Tests read damage when ok is false, and index when it is true.
struct Indexed {
  bool ok = false;
  PackageIndex index;
  PackageDamage damage;
};

// Sends the bytes through a real file, since index_package reads from a File. The result is
// returned by value and is used after the stream and the directory are gone.
Indexed index_bytes(const Bytes& bytes) {
  TempDir dir;
  testing::write_file(dir.file("ADDON.EXE"), bytes);
  File stream = File::open_native(dir.file("ADDON.EXE"), "rb");
  Indexed result;
  result.ok = index_package(stream, result.index, result.damage);
  return result;
}

TEST(PackageTest, CompactPackageReadsBack) {
  const Bytes bytes = installer_bytes(every_kind());
  Indexed got = index_bytes(bytes);
  ASSERT_TRUE(got.ok) << got.damage.where << ": " << got.damage.what;
  EXPECT_EQ(got.index.package_offset, static_cast<std::int32_t>(STUB_SIZE));
  EXPECT_EQ(got.index.message, message_text("Test add-on\n"));
  // Counts of the eight rows; the message directly after the table, the
  // first section directly after the message.
  const std::uint8_t counts[] = {1, 1, 3, 1, 1, 1, 2, 2};
  for (int kind = 0; kind < SECTION_KIND_COUNT; ++kind) EXPECT_EQ(got.index.table[kind].count, counts[kind]) << kind;
  // The table takes 40 bytes, eight rows of a count byte and a four-byte offset. The message
  // follows with a two-byte length and 13 bytes: 12 characters and the closing zero. The first
  // section therefore starts at 100 + 40 + 2 + 13 = 155.
  EXPECT_EQ(got.index.table[0].offset, static_cast<std::int32_t>(STUB_SIZE + 40 + 2 + 13));
  ASSERT_EQ(got.index.items.size(), 12u);
  // Entries back to back, each next entry at start + header + body.
  const PackageItem& long_name = got.index.items[3];
  EXPECT_EQ(long_name.name, std::string(255, 'N'));
  EXPECT_EQ(long_name.packed, 1);
  // A jam's header is 7 bytes plus its name, here 7 + 255 = 262, and 3 bytes of body follow. The
  // empty name below leaves just the 7.
  EXPECT_EQ(long_name.end, long_name.start + 262 + 3);
  const PackageItem& empty_name = got.index.items[4];
  EXPECT_EQ(empty_name.name, "");
  EXPECT_EQ(empty_name.body_start, empty_name.start + 7);
  const PackageItem& cockpit = got.index.items[8];
  EXPECT_EQ(cockpit.detail, 1);
  // One byte of detail and four of body length, the 9 bytes of the body, then the fixed tables:
  // 1594 bytes in all.
  EXPECT_EQ(cockpit.end, cockpit.start + 5 + 9 + 1580);
  EXPECT_EQ(got.index.items[11].sample_number, 99);
  // The digest block follows the last entry; the trailer closes the file:
  // package_offset, then a zero byte.
  EXPECT_TRUE(got.index.has_digest);
  // Adding up to the exact file size shows that nothing lies between the last entry, the digest
  // block and the five-byte trailer.
  EXPECT_EQ(got.index.items.back().end + static_cast<std::int64_t>(digest_block_size(12)) + 5,
            static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(testing::get_le32(bytes, bytes.size() - 5), STUB_SIZE);
  EXPECT_EQ(bytes.back(), 0);
}

TEST(PackageTest, SectionsOutOfOrderWithGapsAndHelmetCount) {
  PackageLayout layout;
  // Puts the sounds (7) first and the car/driver data (0) fifth, so offsets no longer rise with
  // the row number. A reader that took the next row's offset as the end of a section would fail
  // here.
  layout.section_order = {7, 5, 3, 1, 0, 2, 4, 6};
  layout.gap = 33;
  // The row claims three helmet entries while one is stored. The table keeps the 3 as read, but
  // the index takes a single entry; following the count would give 14 items in place of 12.
  layout.count_override[SECTION_HELMET_JAM] = 3;
  const PackageContents contents = every_kind();
  Indexed got = index_bytes(installer_bytes(contents, layout));
  ASSERT_TRUE(got.ok) << got.damage.where << ": " << got.damage.what;
  EXPECT_GT(got.index.table[SECTION_CAR_DRIVER_DATA].offset, got.index.table[SECTION_SOUND_EFFECTS].offset);
  EXPECT_EQ(got.index.table[SECTION_HELMET_JAM].count, 3);
  int helmets = 0;
  // The comparison yields 0 or 1, so the sum counts the helmet entries.
  for (const PackageItem& item : got.index.items) helmets += item.kind == SECTION_HELMET_JAM;
  EXPECT_EQ(helmets, 1);
  EXPECT_EQ(got.index.items.size(), 12u);
}

TEST(PackageTest, AbsentRowWithOffsetIsIgnored) {
  PackageContents contents;
  contents.car_driver_data = Bytes(CAR_DRIVER_SECTION_SIZE, 0);
  PackageLayout layout;
  layout.digest = false;  // a digest would cover the changed row
  Bytes bytes = installer_bytes(contents, layout);
  // A row is a count byte and then the offset, hence the + 1. This offset is far beyond the file
  // and would be refused in a row that is present; a count of 0 must keep it from being looked at.
  testing::put_le32(bytes, STUB_SIZE + 5 * SECTION_SOUND_EFFECTS + 1, 0x7FFFFFF0);  // count stays 0
  Indexed got = index_bytes(bytes);
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.index.items.size(), 1u);
}

// Each case damages a sound package in one way; the check names the place.
TEST(PackageTest, DamageIsFoundAndPlaced) {
  PackageContents contents;
  contents.message = message_text("hello");
  contents.car_jams = {jam("A.JAM", Bytes(10, 1)), jam("B.JAM", Bytes(10, 2))};
  contents.cockpits = {CockpitItem{0, Bytes(4, 6), Bytes(COCKPIT_TABLES_SIZE, 7)}};
  contents.sound_effects = {SoundItem{7, Bytes(12, 9)}};
  const Bytes good = installer_bytes(contents);
  Indexed index = index_bytes(good);
  ASSERT_TRUE(index.ok);
  const std::size_t table = STUB_SIZE;
  // Positions come from the intact index. The first jam starts at 100 + 40 + 2 + 6 = 148 and takes
  // 7 + 5 + 10 = 22 bytes, so the second starts at 170 and the cockpit at 192.
  const std::size_t jam_b = static_cast<std::size_t>(index.index.items[1].start);
  const std::size_t cockpit = static_cast<std::size_t>(index.index.items[2].start);
  const std::size_t sound = static_cast<std::size_t>(index.index.items[3].start);

  // The field where is a prefix of the place reported, so a case can leave the entry number open.
  // With a jam count of 200 the walk reads on into the bytes after the second jam, and where it
  // stops depends on them.
  struct DamageCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* where;
  };
  const std::vector<DamageCase> cases = {
      {"file shorter than a trailer", [](Bytes& b) { b.resize(4); }, "trailer"},
      {"trailer points past the end",
       [](Bytes& b) { testing::put_le32(b, b.size() - 5, static_cast<std::uint32_t>(b.size())); }, "trailer"},
      {"trailer offset negative", [](Bytes& b) { testing::put_le32(b, b.size() - 5, 0xFFFFFFF0u); }, "trailer"},
      {"message runs past the end", [&](Bytes& b) { testing::put_le16(b, table + 40, 0xFFFF); }, "message"},
      {"row offset outside the file",
       [&](Bytes& b) { testing::put_le32(b, table + 5 * SECTION_CAR_JAMS + 1, 0x7FFFFFFF); }, "car jams, entry 1"},
      {"jam body too long", [&](Bytes& b) { testing::put_le32(b, jam_b + 2 + 5 + 1, 0x01000000); },
       "car jams, entry 2"},
      {"jam count larger than the entries", [&](Bytes& b) { b[table + 5 * SECTION_CAR_JAMS] = 200; },
       "car jams, entry"},
      {"cockpit detail 2", [&](Bytes& b) { b[cockpit] = 2; }, "cockpits, entry 1"},
      {"sample number 100", [&](Bytes& b) { b[sound] = 100; }, "sound effects, entry 1"},
      {"sound body runs into the trailer", [&](Bytes& b) { testing::put_le32(b, sound + 1, 13); },
       "sound effects, entry 1"},
      {"car data present but cut short",
       [&](Bytes& b) {
         b[table] = 1;
         testing::put_le32(b, table + 1, static_cast<std::uint32_t>(b.size() - 5 - CAR_DRIVER_SECTION_SIZE + 1));
       },
       "car/driver data"},
      {"settings row past the end",
       [&](Bytes& b) {
         // Row 1 starts at table + 5, its offset one byte later. Only 103 bytes lie between this
         // offset and the trailer, too few for the settings.
         b[table + 5] = 1;
         testing::put_le32(b, table + 6, static_cast<std::uint32_t>(b.size() - 5 - 103));
       },
       "game settings"},
  };
  for (const DamageCase& c : cases) {
    Bytes bytes = good;
    c.damage(bytes);
    Indexed got = index_bytes(bytes);
    EXPECT_FALSE(got.ok) << c.name;
    // rfind with position 0 can match only at the start, which makes this a test for a prefix.
    EXPECT_EQ(got.damage.where.rfind(c.where, 0), 0u) << c.name << ": " << got.damage.where;
    EXPECT_FALSE(got.damage.what.empty()) << c.name;
  }
}

// Each case changes one byte of a package with a digest block, or cuts it;
// the check names the first stretch whose digest does not match.
TEST(PackageTest, DigestNamesTheFirstDamagedStretch) {
  PackageContents contents;
  contents.message = message_text("hello");
  contents.game_settings = Bytes(GAME_SETTINGS_SECTION_SIZE, 0x22);
  contents.car_jams = {jam("A.JAM", Bytes(10, 1)), jam("B.JAM", Bytes(10, 2))};
  contents.sound_effects = {SoundItem{7, Bytes(12, 9)}};
  const Bytes good = installer_bytes(contents);
  const Indexed index = index_bytes(good);
  ASSERT_TRUE(index.ok);
  ASSERT_TRUE(index.index.has_digest);
  // The block ends where the five-byte trailer begins. From its start the cases use the format
  // version at 8 and four entry digests of eight bytes from 19, which puts the block's own digest
  // at 19 + 32 = 51. The length field is the block's last four bytes, 9 before the end of the
  // file.
  const std::size_t block = good.size() - 5 - digest_block_size(4);
  const std::size_t jam_b = static_cast<std::size_t>(index.index.items[2].start);

  struct DigestCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* where;  // "" when the package reads as one without a digest
  };
  const std::vector<DigestCase> cases = {
      {"message text", [](Bytes& b) { b[STUB_SIZE + 43] ^= 1; }, "section table"},
      {"settings body", [&](Bytes& b) { b[static_cast<std::size_t>(index.index.items[0].start) + 50] ^= 1; },
       "game settings"},
      {"second jam's tag", [&](Bytes& b) { b[jam_b] ^= 1; }, "car jams, entry 2"},
      {"second jam's body", [&](Bytes& b) { b[jam_b + 7 + 5 + 9] ^= 0x80; }, "car jams, entry 2"},
      {"last sound byte", [&](Bytes& b) { b[block - 1] ^= 1; }, "sound effects, entry 1"},
      {"an entry digest", [&](Bytes& b) { b[block + 19 + 8] ^= 1; }, "digest block"},
      {"the block's own digest", [&](Bytes& b) { b[block + 19 + 32] ^= 1; }, "digest block"},
      {"format version 2", [&](Bytes& b) { b[block + 8] = 2; }, "digest block"},
      {"length field", [&](Bytes& b) { testing::put_le32(b, b.size() - 9, 40); }, "digest block"},
      {"block cut by its length field", [](Bytes& b) { b.erase(b.end() - 9, b.end() - 5); }, "digest block"},
      {"sound body grown into the block", [&](Bytes& b) { testing::put_le32(b, block - 12 - 4, 13); },
       "sound effects, entry 1"},
      // A changed magic leaves a block's shape behind the last entry (found
      // by fuzzing: it read as a package without a digest).
      {"magic", [&](Bytes& b) { b[block + 5] ^= 2; }, "digest block"},
      {"message length", [](Bytes& b) { b[STUB_SIZE + 40] ^= 0x10; }, "section table"},
      {"no magic and not a block's length: read as a package without a digest",
       [&](Bytes& b) {
         // Both marks have to go. The cases above change the magic or the length field alone, and
         // either one left intact still gives the block away, so the package is refused.
         b[block] = 'x';
         testing::put_le32(b, b.size() - 9, 40);
       },
       ""},
  };
  for (const DigestCase& c : cases) {
    Bytes bytes = good;
    c.damage(bytes);
    Indexed got = index_bytes(bytes);
    // An empty where turns the expectation round: the package must be accepted, and without a
    // digest.
    if (*c.where == '\0') {
      EXPECT_TRUE(got.ok) << c.name << ": " << got.damage.where << ": " << got.damage.what;
      EXPECT_FALSE(got.index.has_digest) << c.name;
      continue;
    }
    EXPECT_FALSE(got.ok) << c.name;
    // The whole place is compared here, not a prefix, since the entry number is what the digests
    // are meant to pin down.
    EXPECT_EQ(got.damage.where, c.where) << c.name << ": " << got.damage.what;
    EXPECT_FALSE(got.damage.what.empty()) << c.name;
  }

  // Without entries the message meets the block; grown into it, it does not
  // hide the block (found by fuzzing: it read as a package without a digest).
  PackageContents message_only;
  message_only.message = message_text("");
  Bytes bytes = installer_bytes(message_only);
  // An empty text is stored as its zero byte, so the length is 1 and the block starts at 100 + 40
  // + 2 + 1 = 143. A length of 2 makes the message claim the block's first byte.
  bytes[STUB_SIZE + 40] = 2;
  const Indexed got = index_bytes(bytes);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.damage.where, "message");
  EXPECT_EQ(got.damage.what, "runs into the digest block");
}

// A package of many megabytes is digested on several threads, each taking
// the next entry the walk has found; whichever entries hold damage, the first
// damaged one in table order is named.
TEST(PackageTest, LargePackageNamesTheFirstDamagedEntry) {
  PackageContents contents;
  contents.message = message_text("large");
  // Twelve bodies of 1 MiB, each filled with its own number, so no two entries have the same
  // bytes.
  for (int n = 0; n < 12; ++n) contents.other_jams.push_back(jam("J" + std::to_string(n) + ".JAM", Bytes(1 << 20, n)));
  const Bytes good = installer_bytes(contents);
  const Indexed index = index_bytes(good);
  ASSERT_TRUE(index.ok);
  ASSERT_TRUE(index.index.has_digest);
  // Takes an index from 0, while the reported places count from 1: index 2 is "entry 3". The 1000
  // bytes keep the change well inside the body, where only a digest can notice it.
  auto body_byte = [&](int entry) { return static_cast<std::size_t>(index.index.items[entry].body_start) + 1000; };

  const std::vector<std::pair<std::vector<int>, const char*>> cases = {
      {{11}, "other jams, entry 12"},
      {{0}, "other jams, entry 1"},
      {{9, 2, 6}, "other jams, entry 3"},
      {{5, 6}, "other jams, entry 6"},
  };
  for (const auto& [damaged, where] : cases) {
    Bytes bytes = good;
    // In the case {9, 2, 6} several threads can each meet a damaged entry in any order; the answer
    // must still be the lowest, not the one found first.
    for (int entry : damaged) bytes[body_byte(entry)] ^= 1;
    const Indexed got = index_bytes(bytes);
    EXPECT_FALSE(got.ok) << where;
    EXPECT_EQ(got.damage.where, where);
    EXPECT_EQ(got.damage.what, "bytes do not match the entry's digest") << where;
  }
}

// ThreadSanitizer refuses new threads in the child of a process that has
// some (earlier checks' threads may not have ended yet).
#if defined(__GLIBC__) && !defined(__SANITIZE_THREAD__)
// Where the system gives no thread, the walking one digests every entry. The
// threads' stacks are made too large to map, in a child process.
TEST(PackageTest, ALargePackageIsCheckedWhenNoThreadCanBeStarted) {
  PackageContents contents;
  contents.message = message_text("large");
  for (int n = 0; n < 12; ++n) contents.other_jams.push_back(jam("J" + std::to_string(n) + ".JAM", Bytes(1 << 20, n)));
  const Bytes good = installer_bytes(contents);
  Bytes damaged = good;
  // Stepping back over the trailer and the digest block reaches the end of the last entry, and
  // 1000 bytes more land in its 1 MiB body. That is why the child expects entry 12.
  damaged[damaged.size() - 5 - digest_block_size(12) - 1000] ^= 1;
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Test failures recorded in the child would not reach the parent, so the exit status carries
    // the outcome. The child leaves through _exit, which skips the exit handlers and the rest of
    // the test program.
    int code = 0;
    try {
      pthread_attr_t huge;
      // This default applies to threads started later without attributes of their own. A stack of
      // 2 to the 48th bytes, 256 TiB, cannot be mapped, so starting a thread fails. The setting
      // holds for the whole process, which is why it is made in a child.
      if (::pthread_attr_init(&huge) != 0 || ::pthread_attr_setstacksize(&huge, std::size_t{1} << 48) != 0 ||
          ::pthread_setattr_default_np(&huge) != 0) {
        ::_exit(10);
      }
      const Indexed sound = index_bytes(good);
      const Indexed refused = index_bytes(damaged);
      if (!sound.ok || !sound.index.has_digest) code = 11;
      if (refused.ok || refused.damage.where != "other jams, entry 12") code = 12;
    } catch (...) {
      code = 13;  // a thread that could not be started ended the check
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exception that escapes a thread or a noexcept function ends the child by a signal and not
  // by an exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setup, 11: sound package refused, 12: damage missed, 13: exception";
}
#endif

TEST(PackageTest, MessageShownAsStored) {
  struct MessageCase {
    Bytes block;  // the message block's text as stored
    std::string shown;
  };
  // The text ends at its first zero byte or at the end of the block, and a blank line follows it.
  // A block of no bytes prints nothing at all, unlike one that holds just a zero. The percent
  // signs check that the text is not used as a format string.
  const std::vector<MessageCase> cases = {
      {{}, ""},
      {{0}, "\n\n"},
      {testing::bytes_of("no zero byte"), "no zero byte\n\n"},
      {message_text("100% %s %d\nline two"), "100% %s %d\nline two\n\n"},
      {testing::bytes_of(std::string("cut\0after", 9)), "cut\n\n"},
  };
  for (const MessageCase& c : cases) {
    PackageContents contents;
    contents.message = c.block;
    Bytes bytes = installer_bytes(contents);
    TempDir dir;
    testing::write_file(dir.file("ADDON.EXE"), bytes);
    File stream = File::open_native(dir.file("ADDON.EXE"), "rb");
    std::int32_t offset = 0;
    SectionTable table;
    ASSERT_TRUE(locate_package(stream, offset));
    // show_message is given only the stream, so these two calls must come first, in this order:
    // they leave it just behind the table, where the message starts.
    ASSERT_TRUE(read_section_table(stream, table));
    ConsoleCapture capture;
    show_message(stream);
    EXPECT_EQ(capture.text(), c.shown);
  }
}

TEST(PackageWriterTest, RefusesWhatTheContainerCannotHold) {
  struct RefusalCase {
    const char* name;
    std::function<void(PackageContents&)> change;
  };
  // Each case is a single step beyond what fits. Entry counts and name lengths are stored in one
  // byte, so 255 is the most, and the message length in two, so 65,535 is. The fixed parts must
  // match their size exactly: tables of 1579 bytes are one short of 1580.
  const std::vector<RefusalCase> cases = {
      {"256 car jams", [](PackageContents& c) { c.car_jams.assign(256, jam("A.JAM", {})); }},
      {"256 sound effects",
       [](PackageContents& c) {
         c.sound_effects.assign(256, SoundItem{1, {}});
       }},
      {"name of 256 bytes", [](PackageContents& c) { c.other_jams = {jam(std::string(256, 'A'), {})}; }},
      {"message of 65,536 bytes", [](PackageContents& c) { c.message.assign(65536, 'x'); }},
      {"car data of 2482 bytes", [](PackageContents& c) { c.car_driver_data = Bytes(2482, 0); }},
      {"settings of 105 bytes", [](PackageContents& c) { c.game_settings = Bytes(105, 0); }},
      {"tables of 1579 bytes",
       [](PackageContents& c) {
         c.cockpits = {CockpitItem{0, {}, Bytes(1579, 0)}};
       }},
  };
  for (const RefusalCase& c : cases) {
    PackageContents contents;
    c.change(contents);
    Bytes out;
    std::string error;
    EXPECT_FALSE(write_package(contents, STUB_SIZE, out, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // The other side of the limits: the highest count and the longest message are accepted, both in
  // one package.
  PackageContents largest;
  largest.car_jams.assign(255, jam("A.JAM", {}));
  largest.message.assign(65535, 'x');
  Bytes out;
  std::string error;
  EXPECT_TRUE(write_package(largest, STUB_SIZE, out, error)) << error;
}

}  // namespace
}  // namespace ixtrove
