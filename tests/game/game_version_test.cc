/*
 * Checks detect_game_version, which tells builds apart by a two-letter marker at a fixed offset in
 * GP2.EXE and prints the build's name. place_build puts such a name into a zeroed or patterned
 * buffer, and detect writes it to disk and captures the output. The outcomes are a build index
 * with its name, or GAME_VERSION_NONE with a message for a missing, too short or unrecognised
 * file.
 */
#include "game/game_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::Bytes;
using testing::ConsoleCapture;
using testing::TempDir;

// The largest marker offset in the build list, that of build 2. A file of exactly this length
// passes the length check although it has no room for that marker.
constexpr std::size_t MIN_LENGTH = 5675468;

// The marker can sit inside the name: name_back is how many bytes before the marker the name
// starts. For build 1 that is 5674339 - 9 = 5674330, and 23 bytes are read from there.
struct BuildCase {
  std::size_t marker_offset;  // decimal
  const char* marker;
  std::size_t name_back;
  std::size_t name_length;
};

// Puts a build's name text into a GP2.EXE stand-in, with the build's marker
// written over the name where the marker belongs. The byte before the
// name and the one behind it are not NUL, so a name cut at the wrong place
// shows. Returns the name as printed.
std::string place_build(Bytes& exe, const BuildCase& build, std::string name) {
  const std::size_t start = build.marker_offset - build.name_back;
  name.replace(build.name_back, 2, build.marker);
  // Only ever grows the buffer. Build 2 needs it, because its name runs past MIN_LENGTH.
  exe.resize(std::max(exe.size(), start + name.size() + 1));
  exe[start - 1] = '<';
  std::copy(name.begin(), name.end(), exe.begin() + static_cast<std::ptrdiff_t>(start));
  exe[start + name.size()] = '>';
  return name.substr(0, name.find('\0'));
}

std::string detect(const TempDir& dir, const Bytes& exe, GameVersion& version) {
  testing::write_file(dir.file("GP2.EXE"), exe);
  ConsoleCapture capture;
  version = detect_game_version({}, dir.path().string());
  return capture.text();
}

TEST(GameVersionTest, RecognisesEveryBuildAndPrintsItsName) {
  // The position in this list is the expected version number, so the order matters. The UK and US
  // markers start one byte apart and overlap.
  const BuildCase builds[] = {
      {5671742, "UK", 0, 23}, {5674339, "It", 9, 23}, {5675468, "es", 11, 23}, {5673613, "Ne", 0, 23},
      {5674997, "fr", 8, 22}, {5671741, "US", 0, 23}, {5674543, "De", 0, 21},
  };
  for (std::size_t index = 0; index < std::size(builds); ++index) {
    SCOPED_TRACE(index);
    TempDir dir;
    Bytes exe(MIN_LENGTH);
    std::string name(builds[index].name_length, 'a');
    // Consecutive letters, so a name read from a shifted start or with a wrong length prints
    // differently.
    for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('A' + i);
    const std::string shown = place_build(exe, builds[index], name);
    GameVersion version = GAME_VERSION_NONE;
    EXPECT_EQ(detect(dir, exe, version), "..." + shown + "\n");
    EXPECT_EQ(version, index);
  }
}

TEST(GameVersionTest, NameEndsAtItsFirstNul) {
  TempDir dir;
  Bytes exe(MIN_LENGTH);
  // The explicit length keeps the text behind the NUL. The marker goes to index 9, behind the NUL
  // at index 5, so the build is recognised by bytes that are not printed.
  place_build(exe, {5674339, "It", 9, 23}, std::string("Grand\0Prix 2 Italiano..", 23));
  GameVersion version = GAME_VERSION_NONE;
  EXPECT_EQ(detect(dir, exe, version), "...Grand\n");
  EXPECT_EQ(version, 1);
}

TEST(GameVersionTest, LengthLimitIsTheLargestMarkerOffset) {
  const BuildCase uk = {5671742, "UK", 0, 23};
  struct Case {
    std::size_t length;
    const char* printed;
    GameVersion version;
  };
  // The shorter file still holds the whole UK marker and name, yet counts as damaged: the length
  // is judged before any marker.
  const Case cases[] = {
      {MIN_LENGTH, "...UK Build Name Text 1.0a\n", 0},
      {MIN_LENGTH - 1, "...Damaged!\n", GAME_VERSION_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    Bytes exe(c.length);
    place_build(exe, uk, "UK Build Name Text 1.0a");
    exe.resize(c.length);
    GameVersion version = 0;
    EXPECT_EQ(detect(dir, exe, version), c.printed);
    EXPECT_EQ(version, c.version);
  }
}

TEST(GameVersionTest, MarkerCutOffByTheEndOfTheFileIsNoMatch) {
  // Build 1's marker place holds "xs": a reader that kept the bytes of the
  // previous marker would see "es" when only "e" is left at build 2's place.
  for (std::size_t length : {MIN_LENGTH, MIN_LENGTH + 1}) {
    SCOPED_TRACE(length);
    TempDir dir;
    Bytes exe(length);
    exe[5674339] = 'x';
    exe[5674340] = 's';
    // Both lengths pass the length check, so the markers are compared. Build 2's place then has no
    // byte left, or just this one.
    if (length > MIN_LENGTH) exe[MIN_LENGTH] = 'e';
    GameVersion version = 0;
    EXPECT_EQ(detect(dir, exe, version), "...Unsupported Version!\n");
    EXPECT_EQ(version, GAME_VERSION_NONE);
  }
}

TEST(GameVersionTest, UnknownAndMissingFiles) {
  TempDir dir;
  GameVersion version = 0;
  {
    // The block ends this capture before detect() starts its own.
    ConsoleCapture capture;
    EXPECT_EQ(detect_game_version({}, dir.path().string()), GAME_VERSION_NONE);
    EXPECT_EQ(capture.text(), "...Missing!\n");
  }
  Bytes exe = testing::pattern_bytes(MIN_LENGTH + 100, 7);
  for (const BuildCase& b : {BuildCase{5671742, "UK", 0, 0}, BuildCase{5671741, "US", 0, 0}}) {
    exe[b.marker_offset] = 'u';  // "uK", "uS": the comparison is exact
  }
  EXPECT_EQ(detect(dir, exe, version), "...Unsupported Version!\n");
  EXPECT_EQ(version, GAME_VERSION_NONE);
}

// Detection only reads: it must neither need write access nor clear the read-only attribute, as
// the patch steps do.
TEST(GameVersionTest, ReadOnlyFileIsRecognisedAndStaysReadOnly) {
  TempDir dir;
  Bytes exe(MIN_LENGTH);
  place_build(exe, {5674543, "De", 0, 21}, "Deutsche Fassung 1.0b");
  testing::write_file(dir.file("GP2.EXE"), exe);
  const std::string path = dir.path().string() + "\\GP2.EXE";
  ASSERT_TRUE(make_read_only(path));
  ConsoleCapture capture;
  EXPECT_EQ(detect_game_version({}, dir.path().string()), 6);
  EXPECT_EQ(capture.text(), "...Deutsche Fassung 1.0b\n");
  EXPECT_TRUE(is_read_only(path));
  EXPECT_EQ(testing::read_file(dir.file("GP2.EXE")), exe);
}

}  // namespace
}  // namespace ixtrove
