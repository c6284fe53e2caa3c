// The jam codec: the run-length code a package may carry a jam's bytes in,
// both ways, and the key stream that scrambles a jam as the game keeps it.
// Plain computation on bytes; where they come from and go to is the
// caller's.
#ifndef IXTROVE_CODEC_JAM_CODEC_H_
#define IXTROVE_CODEC_JAM_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace ixtrove {

// The key stream starts from this value with bit 0 set; after each 4-byte
// word the key is multiplied by 5 (modulo 2^32).
constexpr std::uint32_t JAM_KEY_START = 0xB082F164;

// make_jam passes a jam on in pieces of this many bytes (the last may be
// shorter), a whole number of words, and asks for code or plain bytes in
// pieces of the same size.
constexpr std::size_t JAM_BUFFER_SIZE = 64 * 1024;

// The builds of the run-length decoder and the scrambler: plain C++, SSE2
// (x86) and AVX2 (x86, with the bit-manipulation instructions of the same
// processors). Each gives the same bytes.
enum class JamBuild { PORTABLE, SSE2, AVX2 };
// Those this program has and this processor runs, the plainest first.
std::vector<JamBuild> jam_builds();
// The last of those, the fastest: the default everywhere below.
JamBuild fastest_jam_build();

// Fills `into` with up to `wanted` bytes and returns how many it gave; fewer
// than asked for means the input ended (or could not be read).
using ByteSource = std::function<std::size_t(std::uint8_t* into, std::size_t wanted)>;
// Takes `count` bytes; false when they cannot be passed on.
using ByteSink = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;

// Run-length code: a byte 0x00..0xC0 stands for itself; a byte 0xC1..0xFF is
// a marker followed by a value byte, repeated (marker - 0xC0) times.

// Packs `data` into run-length code. Every stretch of equal bytes gets the
// shortest code there is for it, so the whole code is as short as this code
// allows: runs of up to 63 bytes, literals for single bytes and pairs of
// values up to 0xC0, and a run of length 1 for a single value of 0xC1 or
// more. The same data always gives the same code.
std::vector<std::uint8_t> pack_runs(std::span<const std::uint8_t> data);

// Expands `code`: `out` receives the expansion (as far as it got when the
// result is false: the code ends on a marker).
bool expand_runs_bytes(std::span<const std::uint8_t> code, std::vector<std::uint8_t>& out,
                       JamBuild build = fastest_jam_build());

// Applies the key stream to the whole of `data`: every whole 4-byte word is
// XORed with the key as a little-endian word, and each of the 1 to 3 trailing
// bytes k with bits 8k..8k+7 of the key that a further word would use.
// Scrambling is its own inverse.
void scramble_jam_bytes(std::span<std::uint8_t> data, JamBuild build = fastest_jam_build());

// The jam that `body_size` bytes of body from `body` stand for (run-length
// code when `packed`), scrambled, passed to `out` as it is made, through one
// buffer. Asks `body` for no more than `body_size` bytes. False when the
// body ends early, the code ends on a marker, or `out` fails; `out` may then
// have had part of the jam.
bool make_jam(const ByteSource& body, std::uint32_t body_size, bool packed, const ByteSink& out,
              JamBuild build = fastest_jam_build());

}  // namespace ixtrove

#endif  // IXTROVE_CODEC_JAM_CODEC_H_
