// Jam files: the game's texture files in GAMEJAMS, kept in a scrambled form.
// A package carries a jam unscrambled, plain or run-length packed; installing
// it writes the body to GAMEJAMS\J .$ once, expanded and scrambled on the way,
// and renames that file over the jam of the entry's name.
#ifndef IXTROVE_ASSETS_JAM_H_
#define IXTROVE_ASSETS_JAM_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace ixtrove {

// The key stream starts from this value with bit 0 set; after each 4-byte
// word the key is multiplied by 5 (modulo 2^32).
constexpr std::uint32_t JAM_KEY_START = 0xB082F164;

// scramble_jam works on the file in place through one buffer of this many
// bytes, a whole number of words.
constexpr std::size_t JAM_SCRAMBLE_BUFFER_SIZE = 64 * 1024;

// install_jam fills J .$ through one buffer of this many bytes, a whole number
// of words, and reads run-length code through another of the same size.
constexpr std::size_t JAM_BUFFER_SIZE = 64 * 1024;

// The builds of the run-length decoder and the scrambler: plain C++, SSE2
// (x86) and AVX2 (x86, with the bit-manipulation instructions of the same
// processors). Each gives the same bytes.
enum class JamBuild { PORTABLE, SSE2, AVX2 };
// Those this program has and this processor runs, the plainest first; the
// last is the one used unless use_jam_build chose another.
std::vector<JamBuild> jam_builds();
// Uses `build`, one of jam_builds(), from now on (tests take each).
void use_jam_build(JamBuild build);

// Copies `count` bytes from `in` to `out`, counted in chunks of 256 bytes
// (and moved many chunks at a time), and returns the number copied: `count`
// on success, otherwise the whole chunks read before a read fell short, or
// those written before a failed write.
std::uint32_t copy_block(File& out, File& in, std::uint32_t count);

// Run-length code: a byte 0x00..0xC0 stands for itself; a byte 0xC1..0xFF is
// a marker followed by a value byte, repeated (marker - 0xC0) times. Reads
// exactly `count` bytes of code from `in` and writes the expansion to `out`.
// False when the code ends early, a marker is the last counted byte, or a
// write fails.
bool expand_runs(File& out, File& in, std::uint32_t count);
// The same rule on bytes in memory: `out` receives the expansion (as far as
// it got when the result is false).
bool expand_runs_bytes(std::span<const std::uint8_t> code, std::vector<std::uint8_t>& out);

// Writes the jam that `body_size` bytes of body at `in`'s position stand for
// (run-length code when `packed` is not 0) to `out` in its scrambled form,
// through one buffer, reading no more than the body. False when the body
// ends early, the code ends on a marker, or a write fails; `out` may then
// hold part of the jam.
bool write_scrambled_jam(File& out, File& in, std::uint32_t body_size, std::uint8_t packed);

// Applies the key stream to the whole of `data`: every whole 4-byte word is
// XORed with the key as a little-endian word, and each of the 1 to 3 trailing
// bytes k with bits 8k..8k+7 of the key that a further word would use.
// Scrambling is its own inverse.
void scramble_jam_bytes(std::span<std::uint8_t> data);
// The same on the closed file at the DOS-formed `path`, in place; the file
// keeps its length. False when it cannot be opened, read, written or closed.
bool scramble_jam(std::string_view path);

// A name that can stand for a file inside GAMEJAMS, and stands for the same
// file on every system, judged up to its first NUL: not empty, not "." or "..",
// free of '\', '/', ':', bytes below 0x20 and ? * < > | ", not ending in '.' or
// ' ', and not a device name (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9,
// CONIN$, CONOUT$ in any case, judged on the part before the first dot, which
// must not end in a blank either; so no jam is ever named as a temporary file
// of the installer, J .$ and the like). Bytes 0x80 and above are allowed: DOS
// code page names.
bool is_plain_file_name(std::string_view name);

// A jam entry's body in the package: `size` bytes from `start` on, run-length
// code when `packed` is not 0.
struct JamBody {
  std::int64_t start = -1;
  std::uint32_t size = 0;
  std::uint8_t packed = 0;
  bool operator==(const JamBody&) const = default;
};

// Where the machine has a core to spare, a jam's body is expanded and
// scrambled on a helper thread while install_jam writes it. Naming the bodies
// of a section in order, as the check found them, before its first install,
// lets the helper make each while the one before it is still being written;
// an install takes up the body it names, and one that reads otherwise gets
// its own. The helper only reads the package, at offsets, and where the
// system lets it do so beside the stream.
void expect_jams(File& package_stream, std::vector<JamBody> bodies);
// Stops the helper on bodies no install took up (the end of a section).
void drop_jams_made_ahead();

// Installs one jam entry whose body (`body_size` bytes, run-length code when
// `packed` is not 0) stands at the current position of `package_stream`.
// J .$ is written once, already scrambled. Prints one dot after J .$ is
// opened, two once it is filled, scrambled and closed, and one after the
// rename. On failure J .$ is deleted and the
// game's jam keeps its old contents.
bool install_jam(File& package_stream, std::string_view name, std::string_view game_dir, std::uint32_t body_size,
                 std::uint8_t packed);

}  // namespace ixtrove

#endif  // IXTROVE_ASSETS_JAM_H_
