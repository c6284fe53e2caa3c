#include "assets/jam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/platform.h"
#include "support/file_size_limit.h"
#include "support/journal_step.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ConsoleCapture;
using testing::pattern_bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Eight zero bytes as the game keeps them: the start key with bit 0 set, then
// five times that key, each as a little-endian word.
const Bytes SCRAMBLED_ZEROS = {0x65, 0xF1, 0x82, 0xB0, 0xF9, 0xB6, 0x8E, 0x72};

Bytes scrambled(Bytes bytes) {
  scramble_jam_bytes(bytes);
  return bytes;
}

// The key stream written out byte by byte: byte i is byte i % 4 of the key
// for word i / 4, the key starting odd and multiplied by 5 per word.
Bytes key_stream(std::size_t length) {
  Bytes stream(length);
  std::uint32_t key = JAM_KEY_START | 1;
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0 && i % 4 == 0) key *= 5;
    stream[i] = static_cast<std::uint8_t>(key >> (8 * (i % 4)));
  }
  return stream;
}

File open_on(const fs::path& path, const Bytes& bytes) {
  write_file(path, bytes);
  return File::open_native(path.string(), "rb");
}

std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RunLengthCodeTest, ExpandsCodeOrRejectsIt) {
  struct Case {
    const char* what;
    Bytes code;
    std::uint32_t count;
    Operation failed;  // NONE: the code holds
    Bytes expanded;
  };
  const std::vector<Case> cases = {
      {"run of three, 0xC0 a literal", {0x05, 0xC3, 0x41, 0xC0}, 4, Operation::NONE, {0x05, 0x41, 0x41, 0x41, 0xC0}},
      {"0xC1 writes its value once", {0xC1, 0xFF}, 2, Operation::NONE, {0xFF}},
      {"0xFF writes its value 63 times", {0xFF, 0x07}, 2, Operation::NONE, Bytes(63, 0x07)},
      {"nothing to expand", {}, 0, Operation::NONE, {}},
      {"only the counted bytes are read", {0xC3, 0x41, 0x42}, 2, Operation::NONE, {0x41, 0x41, 0x41}},
      {"literal cut short", {0x41, 0x42}, 3, Operation::READ, {0x41, 0x42}},
      {"run value cut short", {0x41, 0xC3}, 3, Operation::READ, {0x41}},
      {"last counted byte is a marker", {0x41, 0xC3, 0x42}, 2, Operation::CHECK, {0x41}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    File in = open_on(dir.path() / "code", c.code);
    File out = File::open_native(dir.file("out"), "wb");
    // Code that ends early is a short read of the package, a marker at the
    // end is code that does not hold.
    EXPECT_EQ(write_scrambled_jam(out, in, c.count, 1), failure(c.failed, 0));
    ASSERT_TRUE(out.close());
    if (c.failed == Operation::NONE) {
      EXPECT_EQ(in.tell(), static_cast<std::int64_t>(c.count));
      EXPECT_EQ(read_file(dir.path() / "out"), scrambled(c.expanded));
    }

    if (c.count == c.code.size()) {
      Bytes expanded = {0x99};
      EXPECT_EQ(expand_runs_bytes(c.code, expanded), c.failed == Operation::NONE);
      EXPECT_EQ(expanded, c.expanded);
    }
  }
}

// The code's rule one byte at a time: false when a marker has no value byte
// (or `code` is cut short), with `out` as far as it got.
bool expand_one_by_one(const Bytes& code, Bytes& out) {
  out.clear();
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] <= 0xC0) {
      out.push_back(code[i]);
    } else if (i + 1 == code.size()) {
      return false;
    } else {
      out.insert(out.end(), code[i] - 0xC0u, code[i + 1]);
      ++i;
    }
  }
  return true;
}

// Code put together from literal stretches (bytes of 0x00..0xC0 made from a
// seed) and runs.
struct Code {
  Bytes bytes;
  Code& literals(std::size_t count, std::uint32_t seed = 1) {
    for (std::uint8_t byte : pattern_bytes(count, seed)) bytes.push_back(byte % 0xC1);
    return *this;
  }
  Code& run(unsigned times, std::uint8_t value) {
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(0xC0 + times), value});
    return *this;
  }
  // Runs whose values look like markers, `count` bytes in a row.
  Code& marker_row(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(0xC1 + i % 63));
    return *this;
  }
};

// Code of `size` bytes with everything in it at random places: literal
// stretches of 0 to 150 bytes, runs of any length and value (a quarter of
// them marker-like), rows of marker-like bytes.
Bytes mixed_code(std::size_t size, std::uint32_t seed) {
  Code code;
  std::uint32_t state = seed;
  auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };
  while (code.bytes.size() < size) {
    switch (next() % 4) {
      case 0:
        code.literals(next() % 151, next());
        break;
      case 1:
        code.run(1 + next() % 63, static_cast<std::uint8_t>(next()));
        break;
      case 2:
        code.marker_row(2 * (next() % 20));
        break;
      default:
        code.literals(next() % 8, next()).run(1 + next() % 63, static_cast<std::uint8_t>(0xC1 + next() % 63));
    }
  }
  code.bytes.resize(size);
  return code.bytes;
}

// The memory form and the scrambling form of the decoder, in `build`, give
// what the rule applied byte by byte gives.
void expect_every_form_expands(const Bytes& code, TempDir& dir, JamBuild build) {
  Bytes expected;
  const bool ok = expand_one_by_one(code, expected);
  Bytes in_memory;
  EXPECT_EQ(expand_runs_bytes(code, in_memory, build), ok);
  EXPECT_TRUE(in_memory == expected);

  const auto count = static_cast<std::uint32_t>(code.size());
  File in = open_on(dir.path() / "code", code);
  File out = File::open_native(dir.file("out"), "wb");
  EXPECT_EQ(write_scrambled_jam(out, in, count, 1, build).ok(), ok);
  ASSERT_TRUE(out.close());
  if (!ok) return;
  EXPECT_EQ(in.tell(), static_cast<std::int64_t>(count));
  ASSERT_TRUE(out.close());
  EXPECT_TRUE(read_file(dir.path() / "out") == scrambled(expected));
}

// The decoder looks at 64 code bytes at a time, lists up to four markers of
// a window without a test, lists markers in blocks of 4096, puts literal
// stretches down in fixed sizes of 64 and 128 bytes, reads code in pieces of
// a buffer's size and passes its output on each time a buffer of the same
// size is full: markers, values that look like markers and faults on each
// side of those edges, and long stretches across them, expanded by the
// scrambling form and the memory form of each build, against the rule
// applied byte by byte.
TEST(RunLengthCodeTest, EdgesOfTheDecoderAgreeWithTheByteRule) {
  constexpr std::size_t B = JAM_BUFFER_SIZE;
  struct Case {
    const char* what;
    Bytes code;
  };
  std::vector<Case> cases;
  for (std::size_t before : {62, 63, 64, 65, 127, 128, 129}) {
    cases.push_back({"marker after a literal stretch", Code().literals(before).run(5, 0x11).literals(3).bytes});
    cases.push_back({"marker-like value at a window's edge", Code().literals(before).run(7, 0xC1).literals(70).bytes});
    cases.push_back({"code ends on a marker", Code().literals(before).bytes});
    cases.back().code.push_back(0xD0);
  }
  for (std::size_t stretch : {1, 63, 64, 65, 200}) {
    cases.push_back({"literal stretch between runs", Code().run(3, 0x22).literals(stretch).run(4, 0x33).bytes});
    cases.push_back({"literal stretch at the end", Code().run(3, 0x22).literals(stretch).bytes});
  }
  for (unsigned runs : {4, 5, 9}) {
    Code window;
    for (unsigned k = 0; k < runs; ++k) window.run(2 + k, static_cast<std::uint8_t>(0x10 * k)).literals(k % 3);
    cases.push_back({"more runs in a window than it lists without a test", window.literals(70).bytes});
  }
  for (std::size_t row : {1, 2, 3, 4, 63, 64, 65, 66, 129}) {
    cases.push_back({"row of marker-like bytes", Code().literals(row % 7).marker_row(row).literals(5).bytes});
    cases.push_back({"row of marker-like bytes across a window", Code().literals(61).marker_row(row).bytes});
  }
  for (std::size_t before : {4093, 4094, 4095}) {
    cases.push_back({"row of marker-like bytes across a block", Code().literals(before).marker_row(6).bytes});
  }
  for (std::size_t before : {B - 3, B - 2, B - 1, B}) {
    cases.push_back({"marker at a piece's edge", Code().literals(before).run(9, 0xC5).literals(9).bytes});
    cases.push_back({"row across a piece's edge", Code().literals(before).marker_row(5).bytes});
  }
  cases.push_back({"code of one piece ends on a marker", Code().literals(B - 1).bytes});
  cases.back().code.push_back(0xC9);
  cases.push_back({"literals across the output's edge", Code().run(10, 0x44).literals(B + 300).bytes});
  for (std::size_t before : {B - 70, B - 63, B - 40, B - 1}) {
    Code across;
    for (std::size_t left = before; left != 0; left -= std::min<std::size_t>(left, 63)) {
      across.run(static_cast<unsigned>(std::min<std::size_t>(left, 63)), 0x55);
    }
    cases.push_back({"run across the output's edge", across.run(63, 0x66).literals(2).bytes});
  }
  for (std::size_t jam : {B, 2 * B}) {
    Code exact;
    for (std::size_t i = 0; i < jam / 64; ++i) exact.run(60, static_cast<std::uint8_t>(i)).literals(4, 7);
    cases.push_back({"expansion ends where the output is passed on", exact.bytes});
  }
  for (std::uint32_t seed : {1, 2, 3}) cases.push_back({"mixed code", mixed_code(3 * B + 1000, seed)});

  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << ", " << c.code.size() << " bytes");
    for (JamBuild build : jam_builds()) {
      SCOPED_TRACE(::testing::Message() << "build " << static_cast<int>(build));
      expect_every_form_expands(c.code, dir, build);
    }
  }
}

TEST(CopyBlockTest, CountsWholeChunksOnly) {
  TempDir dir;
  // Longer than the pieces the chunks travel in.
  constexpr std::uint32_t LONG = 3 * 64 * 1024;
  struct Case {
    std::uint32_t available;
    std::uint32_t count;
    std::uint32_t copied;
  };
  for (Case c : {Case{500, 300, 300}, Case{500, 600, 256}, Case{500, 0, 0}, Case{LONG + 500, LONG + 500, LONG + 500},
                 Case{LONG + 500, LONG + 600, LONG + 256}}) {
    SCOPED_TRACE(c.count);
    Bytes body = pattern_bytes(c.available, 1);
    File in = open_on(dir.path() / "body", body);
    File out = File::open_native(dir.file("out"), "wb");
    EXPECT_EQ(copy_block(out, in, c.count), c.copied);
    ASSERT_TRUE(out.close());
    EXPECT_EQ(read_file(dir.path() / "out"), Bytes(body.begin(), body.begin() + c.copied));
  }
}

TEST(ScrambleJamTest, ZerosGiveTheKeyStreamWithTrailingBytes) {
  ASSERT_EQ(key_stream(8), SCRAMBLED_ZEROS);
  for (std::size_t length = 0; length <= SCRAMBLED_ZEROS.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(scrambled(Bytes(length, 0)), Bytes(SCRAMBLED_ZEROS.begin(), SCRAMBLED_ZEROS.begin() + length));
  }
}

TEST(ScrambleJamTest, ScramblingTwiceGivesTheInputBack) {
  Bytes plain = pattern_bytes(1003, 7);
  EXPECT_NE(scrambled(plain), plain);
  EXPECT_EQ(scrambled(scrambled(plain)), plain);
}

TEST(ScrambleJamTest, StreamFormMatchesMemoryFormAcrossBufferBoundaries) {
  // Plain bodies go out a buffer at a time; the key runs on across them.
  constexpr std::size_t B = JAM_BUFFER_SIZE;
  TempDir dir;
  for (std::size_t length : {B - 1, B, B + 1, B + 6, 2 * B + 3}) {
    SCOPED_TRACE(length);
    Bytes plain = pattern_bytes(length, static_cast<std::uint32_t>(length));
    File in = open_on(dir.path() / "plain", plain);
    File out = File::open_native(dir.file("out"), "wb");
    ASSERT_TRUE(write_scrambled_jam(out, in, static_cast<std::uint32_t>(length), 0));
    ASSERT_TRUE(out.close());
    EXPECT_EQ(read_file(dir.path() / "out"), scrambled(plain));
  }
}

TEST(ScrambleJamTest, MatchesTheSequentialKeyStreamAtEveryLength) {
  // The words are scrambled in independent lanes; every length, across the
  // lanes' blocks and with trailing bytes, gives the plain sequence's result
  // in each build. Past 65,536 words, the word count does not wrap at 16 bits.
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 80; ++length) lengths.push_back(length);
  lengths.insert(lengths.end(), {4093, 262'144 + 6, (1u << 20) + 3});
  for (JamBuild build : jam_builds()) {
    SCOPED_TRACE(::testing::Message() << "build " << static_cast<int>(build));
    for (std::size_t length : lengths) {
      SCOPED_TRACE(length);
      Bytes plain = pattern_bytes(length, static_cast<std::uint32_t>(length) + 1);
      Bytes expected = key_stream(length);
      for (std::size_t i = 0; i < length; ++i) expected[i] ^= plain[i];
      scramble_jam_bytes(plain, build);
      EXPECT_EQ(plain, expected);
    }
  }
}

class JamInstallTest : public ::testing::Test {
 protected:
  JamInstallTest() { fs::create_directory(jams()); }

  std::string game_dir() const { return dir_.path().string(); }
  fs::path jams() const { return dir_.path() / "GAMEJAMS"; }
  fs::path jam(std::string_view name) const { return jams() / name; }
  File package(const Bytes& body) { return open_on(dir_.path() / "package.bin", body); }

  // Installs `body` under `name` and returns the result; the dots land in `dots`.
  Status install(std::string_view name, const Bytes& body, std::uint8_t packed, std::uint32_t body_size) {
    File stream = package(body);
    ConsoleCapture capture;
    Status result = testing::run_as_step(game_dir(), [&](const InstallContext& context) {
      return install_jam(context, stream, name, game_dir(), body_size, packed);
    });
    dots = capture.text();
    consumed = stream.tell();
    return result;
  }
  Status install(std::string_view name, const Bytes& body, std::uint8_t packed = 0) {
    return install(name, body, packed, static_cast<std::uint32_t>(body.size()));
  }

  TempDir dir_;
  std::string dots;
  std::int64_t consumed = -1;
};

TEST_F(JamInstallTest, InstallsPlainAndPackedBodiesScrambled) {
  struct Case {
    const char* what;
    Bytes body;
    std::uint8_t packed;
    Bytes plain;
  };
  Bytes plain_body = pattern_bytes(1001, 3);
  Bytes runs = {0x05, 0xC3, 0x41, 0xC0, 0xFF, 0x00, 0xC1, 0xFE, 0x10, 0x20};
  Bytes runs_plain = {0x05, 0x41, 0x41, 0x41, 0xC0};
  runs_plain.insert(runs_plain.end(), 63, 0x00);
  runs_plain.insert(runs_plain.end(), {0xFE, 0x10, 0x20});
  const std::vector<Case> cases = {
      {"plain", plain_body, 0, plain_body},
      {"packed", runs, 1, runs_plain},
      {"packed, any non-zero mark", runs, 0x80, runs_plain},
      {"empty", {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(install("WILLIAMS.JAM", c.body, c.packed));
    EXPECT_EQ(dots, "....");
    EXPECT_EQ(consumed, static_cast<std::int64_t>(c.body.size()));
    EXPECT_EQ(scrambled(read_file(jam("WILLIAMS.JAM"))), c.plain);
    EXPECT_EQ(names_in(jams()), std::vector<std::string>{"WILLIAMS.JAM"});
  }
}

TEST_F(JamInstallTest, LongBodiesCrossTheBufferBoundaries) {
  // Code and the jam it stands for, built side by side.
  struct Jam {
    Bytes code;
    Bytes plain;
    void literals(std::size_t count, std::uint32_t seed) {
      for (std::uint8_t byte : pattern_bytes(count, seed)) {
        code.push_back(byte % 0xC1);
        plain.push_back(byte % 0xC1);
      }
    }
    void run(std::uint8_t value, unsigned times) {
      code.insert(code.end(), {static_cast<std::uint8_t>(0xC0 + times), value});
      plain.insert(plain.end(), times, value);
    }
  };
  constexpr std::size_t B = JAM_BUFFER_SIZE;
  Jam run_across_output;  // a run split by the end of the jam buffer
  run_across_output.literals(B - 5, 1);
  run_across_output.run(0xEE, 40);
  run_across_output.literals(7, 2);
  Jam value_in_next_piece;  // the code's first piece ends on a marker
  value_in_next_piece.literals(B - 1, 3);
  value_in_next_piece.run(0xD0, 63);
  value_in_next_piece.literals(B + 2, 4);
  Jam long_runs;
  for (unsigned i = 0; i < 5000; ++i) long_runs.run(static_cast<std::uint8_t>(i), 63);
  long_runs.literals(3, 5);
  Jam every_marker;  // markers 0xC1..0xFF after literal stretches of 0 to 16 bytes
  for (unsigned times = 1; times <= 63; ++times) {
    every_marker.literals(times % 17, times);
    every_marker.code.push_back(0xC0);  // the highest literal
    every_marker.plain.push_back(0xC0);
    every_marker.run(static_cast<std::uint8_t>(0xC0 + times), times);
  }

  struct Case {
    const char* what;
    Bytes body;
    std::uint8_t packed;
    Bytes plain;
  };
  Bytes plain_body = pattern_bytes(2 * B + 3, 6);
  const std::vector<Case> cases = {
      {"plain, two buffers and three bytes", plain_body, 0, plain_body},
      {"run across the jam buffer", run_across_output.code, 1, run_across_output.plain},
      {"run value in the next piece of code", value_in_next_piece.code, 1, value_in_next_piece.plain},
      {"long runs", long_runs.code, 1, long_runs.plain},
      {"every marker", every_marker.code, 1, every_marker.plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(install("WILLIAMS.JAM", c.body, c.packed));
    EXPECT_EQ(dots, "....");
    EXPECT_EQ(consumed, static_cast<std::int64_t>(c.body.size()));
    EXPECT_EQ(read_file(jam("WILLIAMS.JAM")), scrambled(c.plain));
  }
}

TEST_F(JamInstallTest, ReplacesReadOnlyTargetAndReusesStaleTemporary) {
  write_file(jam("WILLIAMS.JAM"), pattern_bytes(3000, 1));
  ASSERT_TRUE(make_read_only(jam("WILLIAMS.JAM").string()));
  // Left by an interrupted run, longer than the new jam.
  write_file(jam("J .$"), pattern_bytes(5000, 2));
  write_file(jam("OTHER.JAM"), "other");

  Bytes body = pattern_bytes(10, 4);
  ASSERT_TRUE(install("WILLIAMS.JAM", body));
  EXPECT_EQ(dots, "....");
  EXPECT_EQ(read_file(jam("WILLIAMS.JAM")), scrambled(body));
  EXPECT_EQ(names_in(jams()), (std::vector<std::string>{"OTHER.JAM", "WILLIAMS.JAM"}));
  EXPECT_EQ(read_file(jam("OTHER.JAM")), testing::bytes_of("other"));
}

TEST_F(JamInstallTest, ReplacesLowerCaseTargetInPlace) {
  fs::remove(jams());
  fs::path lower = dir_.path() / "gamejams";
  fs::create_directory(lower);
  write_file(lower / "williams.jam", pattern_bytes(100, 1));

  Bytes body = pattern_bytes(40, 5);
  ASSERT_TRUE(install("WILLIAMS.JAM", body));
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"gamejams", "package.bin"}));
  EXPECT_EQ(names_in(lower), std::vector<std::string>{"williams.jam"});
  EXPECT_EQ(read_file(lower / "williams.jam"), scrambled(body));
}

// Names the temporary files once had are jams like any other: a jam of the
// player's is moved aside, and no other file is touched.
TEST_F(JamInstallTest, NamesLikeTemporaryFilesInstall) {
  for (std::string_view name : {"J.$", "j.$", "C.$", "S.$"}) {
    SCOPED_TRACE(name);
    fs::remove_all(jams());
    fs::create_directory(jams());
    write_file(jam("J.$"), "players");
    Bytes body = pattern_bytes(300, 9);
    ASSERT_TRUE(install(name, body));
    EXPECT_EQ(dots, "....");
    const std::string stored = name == "j.$" ? "J.$" : std::string(name);
    EXPECT_EQ(read_file(jam(stored)), scrambled(body));
    std::vector<std::string> expected{"J.$"};
    if (stored != "J.$") expected.push_back(stored);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(jams()), expected);
    if (stored != "J.$") {
      EXPECT_EQ(read_file(jam("J.$")), testing::bytes_of("players"));
    }
  }
}

TEST_F(JamInstallTest, NameIsTakenUpToItsFirstNul) {
  using namespace std::string_literals;
  Bytes body = pattern_bytes(12, 6);
  ASSERT_TRUE(install("CAR.JAM\0../../GP2.EXE"s, body));
  EXPECT_EQ(names_in(jams()), std::vector<std::string>{"CAR.JAM"});
  EXPECT_EQ(read_file(jam("CAR.JAM")), scrambled(body));
}

// DOS code page names keep their bytes: the file bears exactly the entry's
// name, on Windows each byte as the UTF-16 unit of the same number (no code
// page in between).
TEST_F(JamInstallTest, NameWithBytesAbove0x7FIsWrittenAsItsBytes) {
  const std::string name = "\x82T\xE9\x80\xFF.JAM";
  Bytes body = pattern_bytes(9, 7);
  ASSERT_TRUE(install(name, body));
  std::vector<fs::path> files{fs::directory_iterator(jams()), fs::directory_iterator()};
  ASSERT_EQ(files.size(), 1u);
#ifdef _WIN32
  EXPECT_EQ(files[0].filename().wstring(), std::wstring(L"\x82T\xE9\x80\xFF.JAM"));
#else
  EXPECT_EQ(files[0].filename().string(), name);
#endif
  EXPECT_EQ(scrambled(read_file(files[0])), body);
}

TEST_F(JamInstallTest, NameThatIsNoPlainFileTouchesNothing) {
  write_file(jam("J .$"), "stale");
  write_file(dir_.path() / "GP2.EXE", "game");
  for (std::string_view name : {"..\\GP2.EXE", "../GP2.EXE", "CON.JAM", "lpt1", "", "..", "CAR1.JAM.", "CON .JAM",
                                "CONOUT$", "A?.JAM", "J .$"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(install(name, pattern_bytes(20, 1)));
    EXPECT_EQ(dots, "");
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(names_in(jams()), std::vector<std::string>{"J .$"});
    EXPECT_EQ(read_file(jam("J .$")), testing::bytes_of("stale"));
    EXPECT_EQ(read_file(dir_.path() / "GP2.EXE"), testing::bytes_of("game"));
  }
}

TEST_F(JamInstallTest, BodiesBackToBackInstallInTurn) {
  // Three bodies back to back in one package: plain, packed, plain; each
  // install leaves the stream behind its body.
  const Bytes first = pattern_bytes(3 * JAM_BUFFER_SIZE + 5, 1);
  const Bytes code = {0x05, 0xC3, 0x41, 0xC0, 0xFF, 0x00, 0x10};
  const Bytes code_plain = [] {
    Bytes plain = {0x05, 0x41, 0x41, 0x41, 0xC0};
    plain.insert(plain.end(), 63, 0x00);
    plain.push_back(0x10);
    return plain;
  }();
  const Bytes third = pattern_bytes(100, 2);
  Bytes all = first;
  all.insert(all.end(), code.begin(), code.end());
  all.insert(all.end(), third.begin(), third.end());
  File stream = package(all);

  const auto size = [](const Bytes& bytes) { return static_cast<std::uint32_t>(bytes.size()); };
  struct Step {
    const char* name;
    std::uint32_t size;
    std::uint8_t packed;
    Bytes plain;
  };
  const std::vector<Step> steps = {{"FIRST.JAM", size(first), 0, first},
                                   {"SECOND.JAM", size(code), 1, code_plain},
                                   {"THIRD.JAM", size(third), 0, third}};
  std::int64_t end = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_TRUE(testing::run_as_step(game_dir(), [&](const InstallContext& context) {
      return install_jam(context, stream, step.name, game_dir(), step.size, step.packed);
    }));
    end += step.size;
    EXPECT_EQ(stream.tell(), end);
    EXPECT_EQ(scrambled(read_file(jam(step.name))), step.plain);
  }
  EXPECT_EQ(names_in(jams()), (std::vector<std::string>{"FIRST.JAM", "SECOND.JAM", "THIRD.JAM"}));
}

TEST_F(JamInstallTest, BodyCutShortLeavesTheTarget) {
  struct Case {
    const char* what;
    Bytes body;
    std::uint8_t packed;
    std::uint32_t body_size;
  };
  const std::vector<Case> cases = {
      {"plain body of 600 bytes with 500 in the package", pattern_bytes(500, 1), 0, 600},
      {"packed body ending inside a run", {0x41, 0xC5}, 1, 3},
      {"packed body ending on a marker", {0x41, 0xC5, 0x07}, 1, 2},
  };
  Bytes old = pattern_bytes(77, 9);
  write_file(jam("WILLIAMS.JAM"), old);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(install("WILLIAMS.JAM", c.body, c.packed, c.body_size));
    EXPECT_EQ(dots, ".");
    EXPECT_EQ(names_in(jams()), std::vector<std::string>{"WILLIAMS.JAM"});
    EXPECT_EQ(read_file(jam("WILLIAMS.JAM")), old);
  }
}

TEST_F(JamInstallTest, FailedRenameDropsTheTemporary) {
  // A directory of the jam's name cannot be replaced by a file.
  fs::create_directory(jam("WILLIAMS.JAM"));
  write_file(jam("WILLIAMS.JAM") / "KEEP", "keep");
  EXPECT_FALSE(install("WILLIAMS.JAM", pattern_bytes(64, 1)));
  EXPECT_EQ(dots, "...");
  EXPECT_EQ(names_in(jams()), std::vector<std::string>{"WILLIAMS.JAM"});
  EXPECT_EQ(read_file(jam("WILLIAMS.JAM") / "KEEP"), testing::bytes_of("keep"));
}

TEST_F(JamInstallTest, MissingJamDirectoryFailsWithoutDots) {
  fs::remove(jams());
  const Status result = install("WILLIAMS.JAM", pattern_bytes(8, 1));
  // J .$ has no folder to be made in.
  EXPECT_EQ(result.operation, Operation::CREATE);
  EXPECT_EQ(result.error, ENOENT);
  EXPECT_NE(result.path.find("J .$"), std::string::npos) << result.path;
  EXPECT_EQ(dots, "");
  EXPECT_FALSE(fs::exists(jams()));
}

TEST_F(JamInstallTest, FailedWriteKeepsTheOldJam) {
  Bytes old = pattern_bytes(100, 8);
  write_file(jam("WILLIAMS.JAM"), old);
  for (std::uint8_t packed : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(packed));
    // 64 KiB of plain bytes, or a run code that expands to more than 64 KiB.
    Bytes body = packed != 0 ? Bytes(2 * 1200, 0xFF) : pattern_bytes(64 * 1024, 2);
    File stream = package(body);
    std::optional<Status> result = testing::run_with_file_size_limit(16 * 1024, [&] {
      return testing::run_as_step(game_dir(), [&](const InstallContext& context) {
        return install_jam(context, stream, "WILLIAMS.JAM", game_dir(), static_cast<std::uint32_t>(body.size()),
                           packed);
      });
    });
    ASSERT_TRUE(result.has_value());
    // The write of J .$ was refused, and the step says so.
    EXPECT_EQ(*result, failure(Operation::WRITE, EFBIG, std::string("GAMEJAMS") + NATIVE_SEPARATOR + "J .$"));
    EXPECT_EQ(names_in(jams()), std::vector<std::string>{"WILLIAMS.JAM"});
    EXPECT_EQ(read_file(jam("WILLIAMS.JAM")), old);
  }
}

}  // namespace
}  // namespace ixtrove
