#include "codec/jam_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Where the compiler can build AVX2 code beside the baseline, the decoder and
// the scrambler use it on processors that have it.
#if defined(__GNUC__) && defined(__x86_64__)
#define IXTROVE_JAM_AVX2 1
#include <immintrin.h>
#endif

namespace ixtrove {

namespace {

// Code bytes up to this value are literals; every byte above it starts a run.
constexpr std::uint8_t LAST_LITERAL = 0xC0;
constexpr std::size_t LONGEST_RUN = 0xFF - LAST_LITERAL;

static_assert(JAM_BUFFER_SIZE % 4 == 0, "the jam buffer must hold whole words");

// 5 to the power `n`, modulo 2^32: the step of a key over `n` words.
constexpr std::uint32_t key_step(std::uint64_t n) {
  std::uint32_t result = 1;
  std::uint32_t base = 5;
  for (; n != 0; n >>= 1) {
    if ((n & 1) != 0) result *= base;
    base *= base;
  }
  return result;
}

// The builds this program has and this processor runs, the plainest first.
std::vector<JamBuild> runnable_jam_builds() {
  std::vector<JamBuild> builds = {JamBuild::PORTABLE};
#if defined(__SSE2__)
  builds.push_back(JamBuild::SSE2);
#endif
#if defined(IXTROVE_JAM_AVX2)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
      __builtin_cpu_supports("popcnt")) {
    builds.push_back(JamBuild::AVX2);
  }
#endif
  return builds;
}

#if defined(IXTROVE_JAM_AVX2)
// The same as apply_key_lanes below with sixteen lanes in two AVX2 vectors,
// blocks of 64 bytes, keys stepping by 5^16.
__attribute__((target("avx2"))) std::size_t apply_key_lanes_avx2(std::span<std::uint8_t> data, std::uint32_t& key) {
  constexpr std::size_t LANES = 16;
  constexpr std::size_t BLOCK = 4 * LANES;
  const std::size_t blocks = data.size() / BLOCK;
  if (blocks == 0) return 0;
  std::array<std::uint32_t, LANES> lane;
  lane[0] = key;
  for (std::size_t j = 1; j < LANES; ++j) lane[j] = lane[j - 1] * 5;
  __m256i keys_first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane.data()));
  __m256i keys_second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane.data() + 8));
  const __m256i step = _mm256_set1_epi32(static_cast<int>(key_step(LANES)));
  std::uint8_t* at = data.data();
  for (std::size_t block = 0; block < blocks; ++block, at += BLOCK) {
    __m256i* first = reinterpret_cast<__m256i*>(at);
    __m256i* second = reinterpret_cast<__m256i*>(at + 32);
    _mm256_storeu_si256(first, _mm256_xor_si256(_mm256_loadu_si256(first), keys_first));
    _mm256_storeu_si256(second, _mm256_xor_si256(_mm256_loadu_si256(second), keys_second));
    keys_first = _mm256_mullo_epi32(keys_first, step);
    keys_second = _mm256_mullo_epi32(keys_second, step);
  }
  key = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(keys_first));
  return blocks * BLOCK;
}
#endif

// Scrambles whole words from the start of `data` in blocks of 32 bytes, as
// many blocks as there are, and returns the number of bytes done; `key`
// moves on by one step per word done. The key of word i is the first key
// times 5^i, so each of eight lanes (words j, j + 8, j + 16, ...) runs its
// own key, stepping by 5^8, and no word waits for the one before it.
template <JamBuild BUILD>
std::size_t apply_key_lanes(std::span<std::uint8_t> data, std::uint32_t& key) {
  constexpr std::size_t LANES = 8;
  constexpr std::size_t BLOCK = 4 * LANES;
  constexpr std::uint32_t STEP = key_step(LANES);
  const std::size_t blocks = data.size() / BLOCK;
  if (blocks == 0) return 0;
  std::array<std::uint32_t, LANES> lane;
  lane[0] = key;
  for (std::size_t j = 1; j < LANES; ++j) lane[j] = lane[j - 1] * 5;
  std::uint8_t* at = data.data();
#if defined(__SSE2__)
  if constexpr (BUILD == JamBuild::SSE2) {
    // Words 0, 2 (even) and 1, 3 (odd) of each half block keep their keys in
    // the low halves of 64-bit lanes, where one unsigned multiply steps two
    // keys at once; the two are merged into four 32-bit keys for the XOR. x86
    // is little-endian, so a loaded word is the file's little-endian word.
    const __m128i step = _mm_set_epi32(0, static_cast<int>(STEP), 0, static_cast<int>(STEP));
    const __m128i low_halves = _mm_set_epi32(0, -1, 0, -1);
    auto pair = [&](std::size_t a, std::size_t b) {
      return _mm_set_epi32(0, static_cast<int>(lane[b]), 0, static_cast<int>(lane[a]));
    };
    __m128i even_first = pair(0, 2);
    __m128i odd_first = pair(1, 3);
    __m128i even_second = pair(4, 6);
    __m128i odd_second = pair(5, 7);
    for (std::size_t block = 0; block < blocks; ++block, at += BLOCK) {
      __m128i keys_first = _mm_or_si128(_mm_and_si128(even_first, low_halves), _mm_slli_epi64(odd_first, 32));
      __m128i keys_second = _mm_or_si128(_mm_and_si128(even_second, low_halves), _mm_slli_epi64(odd_second, 32));
      __m128i* first = reinterpret_cast<__m128i*>(at);
      __m128i* second = reinterpret_cast<__m128i*>(at + 16);
      _mm_storeu_si128(first, _mm_xor_si128(_mm_loadu_si128(first), keys_first));
      _mm_storeu_si128(second, _mm_xor_si128(_mm_loadu_si128(second), keys_second));
      even_first = _mm_mul_epu32(even_first, step);
      odd_first = _mm_mul_epu32(odd_first, step);
      even_second = _mm_mul_epu32(even_second, step);
      odd_second = _mm_mul_epu32(odd_second, step);
    }
    key = static_cast<std::uint32_t>(_mm_cvtsi128_si32(even_first));
    return blocks * BLOCK;
  }
#endif
  for (std::size_t block = 0; block < blocks; ++block, at += BLOCK) {
    for (std::size_t j = 0; j < LANES; ++j) {
      for (std::size_t k = 0; k < 4; ++k) at[4 * j + k] ^= static_cast<std::uint8_t>(lane[j] >> (8 * k));
      lane[j] *= STEP;
    }
  }
  key = lane[0];
  return blocks * BLOCK;
}

// Scrambles `data` with the key stream from `key` on, advancing `key` by one
// step per whole word. Trailing bytes (fewer than 4) use the key's bytes from
// the lowest up without advancing it; a caller that works in pieces hands
// over whole words until the last piece.
void apply_key_stream(std::span<std::uint8_t> data, std::uint32_t& key, JamBuild build) {
  std::size_t done = 0;
  switch (build) {
#if defined(IXTROVE_JAM_AVX2)
    case JamBuild::AVX2:
      done = apply_key_lanes_avx2(data, key);
      done += apply_key_lanes<JamBuild::SSE2>(data.subspan(done), key);
      break;
#endif
#if defined(__SSE2__)
    case JamBuild::SSE2:
      done = apply_key_lanes<JamBuild::SSE2>(data, key);
      break;
#endif
    default:
      done = apply_key_lanes<JamBuild::PORTABLE>(data, key);
  }
  std::size_t whole = data.size() - data.size() % 4;
  for (std::size_t i = done; i < whole; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) data[i + k] ^= static_cast<std::uint8_t>(key >> (8 * k));
    key *= 5;
  }
  for (std::size_t k = 0; whole + k < data.size(); ++k) {
    data[whole + k] ^= static_cast<std::uint8_t>(key >> (8 * k));
  }
}

constexpr std::uint32_t first_key() { return JAM_KEY_START | 1u; }

// The decoder looks for markers in windows of this many code bytes.
constexpr std::size_t WINDOW = 64;
// It reads up to this many bytes from any position up to the end of the
// valid code.
constexpr std::size_t CODE_SLACK = 2 * WINDOW;

#if defined(IXTROVE_JAM_AVX2)
// The processor features the AVX2 build is built for.
#define IXTROVE_JAM_AVX2_TARGET "avx2,bmi,bmi2,popcnt"

__attribute__((target(IXTROVE_JAM_AVX2_TARGET))) inline std::uint64_t marker_bits_avx2(const std::uint8_t* code) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(LAST_LITERAL ^ 0x80));
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(code));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(code + 32));
  const auto low =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_xor_si256(first, flip), last)));
  const auto high =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_xor_si256(second, flip), last)));
  return low | static_cast<std::uint64_t>(high) << 32;
}
#endif

// Bit k set when `code[k]` is a run marker, for k = 0..63, in each build.
template <JamBuild BUILD>
inline std::uint64_t marker_bits(const std::uint8_t* code) {
  static_assert(LAST_LITERAL == 0xC0 && WINDOW == 64);
  std::uint64_t bits = 0;
  if constexpr (BUILD == JamBuild::PORTABLE) {
    for (std::size_t k = 0; k < WINDOW; ++k) bits |= static_cast<std::uint64_t>(code[k] > LAST_LITERAL) << k;
  }
#if defined(__SSE2__)
  if constexpr (BUILD == JamBuild::SSE2) {
    // With the top bit flipped, unsigned order becomes signed order.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i last = _mm_set1_epi8(static_cast<char>(LAST_LITERAL ^ 0x80));
    for (int k = 0; k < 4; ++k) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(code + 16 * k));
      __m128i markers = _mm_cmpgt_epi8(_mm_xor_si128(bytes, flip), last);
      bits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(markers))) << (16 * k);
    }
  }
#endif
#if defined(IXTROVE_JAM_AVX2)
  if constexpr (BUILD == JamBuild::AVX2) bits = marker_bits_avx2(code);
#endif
  return bits;
}

// A jam on its way out: gathered in one buffer, scrambled piece by piece
// (the key runs on across pieces, every piece but the last being whole
// words) and passed on to a sink each time the
// buffer holds JAM_BUFFER_SIZE bytes or more. A decoder may have the bytes
// counted so far scrambled early, while they are fresh in the cache. The
// buffer has room for SLACK bytes beyond that size, so a decoder may put
// down a fixed number of bytes at end() and then count only those it meant.
class JamWriter {
 public:
  static constexpr std::size_t SLACK = 4 * WINDOW;

  JamWriter(const ByteSink& out, bool scramble, JamBuild build) : out_(out), scramble_(scramble), build_(build) {}

  JamBuild build() const { return build_; }

  // Where the next byte goes, before full(); SLACK bytes from full() on lie
  // within the buffer too.
  std::uint8_t* end() { return buffer_.data() + held_; }
  std::uint8_t* full() { return buffer_.data() + JAM_BUFFER_SIZE; }

  // Counts `count` bytes put down at end() (reaching at most SLACK bytes
  // past full()) and passes a full buffer on; false when that fails.
  bool took(std::size_t count) {
    held_ += count;
    return held_ < JAM_BUFFER_SIZE || pass_on();
  }
  // The same, up to `new_end`.
  bool took_up_to(const std::uint8_t* new_end) { return took(static_cast<std::size_t>(new_end - end())); }

  // `count` bytes from `bytes` on, any number of them; false when passing
  // on fails.
  bool put(const std::uint8_t* bytes, std::size_t count) {
    while (count != 0) {
      std::size_t piece = std::min(count, JAM_BUFFER_SIZE - held_);
      std::memcpy(end(), bytes, piece);
      bytes += piece;
      count -= piece;
      if (!took(piece)) return false;
    }
    return true;
  }

  // `count` bytes from `in` straight into the buffer; false when the input
  // falls short or passing on fails.
  bool copy_from(const ByteSource& in, std::uint32_t count) {
    while (count != 0) {
      std::size_t piece = std::min<std::size_t>(count, JAM_BUFFER_SIZE - held_);
      if (in(end(), piece) != piece) return false;
      count -= static_cast<std::uint32_t>(piece);
      if (!took(piece)) return false;
    }
    return true;
  }

  // Scrambles the bytes counted so far that are not scrambled yet, in whole
  // blocks of 64 and no further than JAM_BUFFER_SIZE; the rest waits.
  [[gnu::noinline]] void settle() {
    if (!scramble_) return;
    const std::size_t ready = std::min(held_, JAM_BUFFER_SIZE);
    const std::size_t upto = scrambled_ + ((ready - scrambled_) & ~std::size_t{63});
    apply_key_stream(std::span(buffer_.data() + scrambled_, upto - scrambled_), key_, build_);
    scrambled_ = upto;
  }

  // Passes on what the buffer holds.
  bool flush() {
    const std::size_t count = held_;
    held_ = 0;
    return count == 0 || emit(count);
  }

 private:
  // Passes on the first JAM_BUFFER_SIZE bytes (whole words) and keeps the
  // rest for the next piece. Nothing is kept once passing on has failed.
  // (Kept out of line: the decoder's AVX2 build need not take the scrambler in.)
  [[gnu::noinline]] bool pass_on() {
    const std::size_t rest = held_ - JAM_BUFFER_SIZE;
    held_ = 0;
    if (!emit(JAM_BUFFER_SIZE)) return false;
    std::memmove(buffer_.data(), buffer_.data() + JAM_BUFFER_SIZE, rest);
    held_ = rest;
    return true;
  }

  bool emit(std::size_t count) {
    if (scramble_) apply_key_stream(std::span(buffer_.data() + scrambled_, count - scrambled_), key_, build_);
    scrambled_ = 0;
    return out_(buffer_.data(), count);
  }

  const ByteSink& out_;
  const bool scramble_;
  const JamBuild build_;
  std::uint32_t key_ = first_key();
  std::size_t held_ = 0;
  // The first bytes of the buffer, this many, are scrambled already.
  std::size_t scrambled_ = 0;
  std::array<std::uint8_t, JAM_BUFFER_SIZE + SLACK> buffer_;
};

// Copies and fills of a fixed size, 32 bytes at a time: one instruction
// each in code built for AVX2, two in code built for SSE2.
#if defined(__GNUC__)
using Piece32 = std::uint8_t __attribute__((vector_size(32)));
template <std::size_t N>
inline void copy_fixed(std::uint8_t* to, const std::uint8_t* from) {
  for (std::size_t k = 0; k < N; k += 32) {
    Piece32 piece;
    std::memcpy(&piece, from + k, 32);
    std::memcpy(to + k, &piece, 32);
  }
}
template <std::size_t N>
inline void fill_fixed(std::uint8_t* to, std::uint8_t value) {
  const Piece32 piece = value - Piece32{};
  for (std::size_t k = 0; k < N; k += 32) std::memcpy(to + k, &piece, 32);
}
#else
template <std::size_t N>
inline void copy_fixed(std::uint8_t* to, const std::uint8_t* from) {
  std::memcpy(to, from, N);
}
template <std::size_t N>
inline void fill_fixed(std::uint8_t* to, std::uint8_t value) {
  std::memset(to, value, N);
}
#endif

// Of the marker-like bytes `markers` of 64 code bytes, the ones that are the
// value byte of a run: each byte right after a marker is one, whatever its
// own value, and so in a row of marker-like bytes every second one is a
// value. `carry` says on the way in that the first byte is the value of a
// marker in the bytes before, and on the way out the same of the next 64.
// (Adding the rows that start on an odd bit to the rows flips their parity
// in one go.)
inline std::uint64_t run_values(std::uint64_t markers, std::uint64_t& carry) {
  constexpr std::uint64_t EVEN_BITS = 0x5555555555555555u;
  markers &= ~carry;
  const std::uint64_t follows_marker = (markers << 1) | carry;
  const std::uint64_t odd_starts = markers & ~EVEN_BITS & ~follows_marker;
  const std::uint64_t sum = odd_starts + markers;
  carry = sum < markers ? 1 : 0;
  const std::uint64_t even_starts_flipped = sum << 1;
  return (EVEN_BITS ^ even_starts_flipped) & follows_marker;
}

// Writes the positions (plus `base`) of the bits of `markers` to `at` in
// order and returns their number. A few slots are always written, whether
// there are markers for them or not (those past the last are overwritten or
// never read): most windows hold few markers, and the step needs no test
// then.
template <JamBuild BUILD>
inline std::size_t list_markers(std::uint64_t markers, std::uint32_t base, std::uint32_t* at) {
  // Bit 63 added: the lowest bit of a mask that is not empty stays the same,
  // and an empty one needs no test.
  constexpr std::uint64_t TOP = std::uint64_t{1} << 63;
  constexpr std::size_t SLOTS = 4;
  if constexpr (BUILD == JamBuild::AVX2) {
    // Built with the processor's bit count and trailing zero count.
    const auto found = static_cast<std::size_t>(std::popcount(markers));
    for (std::size_t k = 0; k < SLOTS; ++k) {
      at[k] = base + static_cast<std::uint32_t>(std::countr_zero(markers | TOP));
      markers &= markers - 1;
    }
    if (found > SLOTS) [[unlikely]] {
      for (std::size_t k = SLOTS; markers != 0; ++k, markers &= markers - 1) {
        at[k] = base + static_cast<std::uint32_t>(std::countr_zero(markers));
      }
    }
    return found;
  } else {
    std::size_t found = 0;
    for (std::size_t k = 0; k < SLOTS; ++k) {
      at[found] = base + static_cast<std::uint32_t>(std::countr_zero(markers | TOP));
      found += markers != 0 ? 1 : 0;
      markers &= markers - 1;
    }
    for (; markers != 0; markers &= markers - 1) {
      at[found++] = base + static_cast<std::uint32_t>(std::countr_zero(markers));
    }
    return found;
  }
}

// The decoding rule of the run-length code, fed the code in pieces of any
// size. A run whose value byte lies in the next piece waits for it.
class RunDecoder {
 public:
  // Expands the `size` bytes of code at `code` into `writer`; CODE_SLACK
  // bytes from `code + size` on must be readable too (their values do not
  // matter). False when the writer fails.
  bool feed(const std::uint8_t* code, std::size_t size, JamWriter& writer) {
    switch (writer.build()) {
#if defined(IXTROVE_JAM_AVX2)
      case JamBuild::AVX2:
        return feed_avx2(code, size, writer);
#endif
#if defined(__SSE2__)
      case JamBuild::SSE2:
        return feed_steps<JamBuild::SSE2>(code, size, writer);
#endif
      default:
        return feed_steps<JamBuild::PORTABLE>(code, size, writer);
    }
  }
  // False while a run still waits for its value byte: the code ended on a
  // marker.
  bool complete() const { return marker_ == 0; }

 private:
#if defined(IXTROVE_JAM_AVX2)
  // The same steps built for AVX2 (everything they call is built in).
  __attribute__((target(IXTROVE_JAM_AVX2_TARGET), flatten)) bool feed_avx2(const std::uint8_t* code, std::size_t size,
                                                                           JamWriter& writer) {
    return feed_steps<JamBuild::AVX2>(code, size, writer);
  }
#endif

  template <JamBuild BUILD>
  bool feed_steps(const std::uint8_t* code, std::size_t size, JamWriter& writer) {
    if (size == 0) return true;
    // The output's end is kept here while it moves, and handed to the
    // writer when the buffer fills or the writer has work of its own. At
    // the start of each step it lies before full(), so that a step's fixed
    // stores stay within the buffer's SLACK.
    std::uint8_t* out = writer.end();
    std::uint8_t* const full = writer.full();
    // The literal stretch not put down yet starts here.
    const std::uint8_t* from = code;
    std::uint64_t carry = 0;
    if (marker_ != 0) {
      fill_fixed<WINDOW>(out, code[0]);
      out += marker_ - LAST_LITERAL;
      marker_ = 0;
      from = code + 1;
      carry = 1;
    }
    // Block by block: first the positions of the markers (not the value
    // bytes that look like one), then one step per marker. A step puts down
    // the literal stretch before it as a fixed WINDOW or 2 * WINDOW bytes
    // (when it is no longer) and the run as WINDOW bytes, and moves on by
    // what they stand for. A marker that is the last byte of the code takes
    // no step: its run waits for the next piece.
    bool ends_on_marker = false;
    std::array<std::uint32_t, MARKERS_PER_BLOCK> at;
    for (std::size_t block = 0; block < size; block += BLOCK) {
      const std::size_t block_end = std::min(size, block + BLOCK);
      std::size_t count = 0;
      for (std::size_t base = block; base < block_end; base += WINDOW) {
        std::uint64_t markers = marker_bits<BUILD>(code + base);
        if (block_end - base < WINDOW) markers &= (std::uint64_t{1} << (block_end - base)) - 1;
        markers &= ~run_values(markers, carry);
        count += list_markers<BUILD>(markers, static_cast<std::uint32_t>(base), at.data() + count);
      }
      if (block_end == size && count != 0 && at[count - 1] == size - 1) {
        ends_on_marker = true;
        --count;
      }
      if (out >= full) {
        if (!writer.took_up_to(out)) return false;
        out = writer.end();
      }
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* const marker = code + at[k];
        const auto literals = static_cast<std::size_t>(marker - from);
        if (literals <= WINDOW) [[likely]] {
          copy_fixed<WINDOW>(out, from);
          out += literals;
        } else if (literals <= 2 * WINDOW) {
          copy_fixed<2 * WINDOW>(out, from);
          out += literals;
        } else {
          if (!writer.took_up_to(out) || !writer.put(from, literals)) return false;
          out = writer.end();
        }
        fill_fixed<WINDOW>(out, marker[1]);
        out += marker[0] - LAST_LITERAL;
        from = marker + 2;
        if (out >= full) [[unlikely]] {
          if (!writer.took_up_to(out)) return false;
          out = writer.end();
        }
      }
      // The block's expansion is scrambled while it is fresh in the cache.
      if (!writer.took_up_to(out)) return false;
      writer.settle();
      out = writer.end();
    }
    const std::uint8_t* const end = code + size - (ends_on_marker ? 1 : 0);
    if (!writer.took_up_to(out) || !writer.put(from, static_cast<std::size_t>(end - from))) return false;
    if (ends_on_marker) marker_ = code[size - 1];
    return true;
  }

  // Code is listed in blocks of this many bytes. No two markers stand side
  // by side, so a block holds at most half as many; the list has room for
  // one per byte all the same (and the listing writes a few slots ahead).
  static constexpr std::size_t BLOCK = 4096;
  static constexpr std::size_t MARKERS_PER_BLOCK = BLOCK + 8;

  std::uint8_t marker_ = 0;
};

// Reads exactly `count` bytes of run-length code from `read`, in pieces, and
// expands them into `writer`. False when the code ends early or on a
// marker, or a write fails.
bool expand_code(JamWriter& writer, const ByteSource& read, std::uint32_t count) {
  std::array<std::uint8_t, JAM_BUFFER_SIZE + CODE_SLACK> code;
  RunDecoder decoder;
  while (count != 0) {
    std::size_t wanted = std::min<std::size_t>(count, JAM_BUFFER_SIZE);
    std::size_t got = read(code.data(), wanted);
    count -= static_cast<std::uint32_t>(got);
    // The decoder looks past the piece; what it sees there is set, not stale.
    std::memset(code.data() + got, 0, CODE_SLACK);
    if (!decoder.feed(code.data(), got, writer)) return false;
    if (got != wanted) return false;
  }
  return decoder.complete();
}

}  // namespace

std::vector<JamBuild> jam_builds() { return runnable_jam_builds(); }

JamBuild fastest_jam_build() {
  static const JamBuild fastest = runnable_jam_builds().back();
  return fastest;
}

std::vector<std::uint8_t> pack_runs(std::span<const std::uint8_t> data) {
  // At most two code bytes per input byte: a lone high byte as a run of one.
  std::vector<std::uint8_t> code(2 * data.size());
  std::size_t out = 0;
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint8_t value = data[i];
    std::size_t length = 1;
    while (i + length < data.size() && data[i + length] == value) ++length;
    i += length;
    // Whole runs of 63, then the rest: a literal value of one or two bytes
    // costs no more as literals than as a run.
    for (; length >= LONGEST_RUN; length -= LONGEST_RUN) {
      code[out++] = static_cast<std::uint8_t>(LAST_LITERAL + LONGEST_RUN);
      code[out++] = value;
    }
    if (length == 0) continue;
    if (value <= LAST_LITERAL && length <= 2) {
      code[out++] = value;
      if (length == 2) code[out++] = value;
    } else {
      code[out++] = static_cast<std::uint8_t>(LAST_LITERAL + length);
      code[out++] = value;
    }
  }
  code.resize(out);
  code.shrink_to_fit();
  return code;
}

bool expand_runs_bytes(std::span<const std::uint8_t> code, std::vector<std::uint8_t>& out, JamBuild build) {
  out.clear();
  // Code longer than a 32-bit count cannot come from a package.
  if (code.size() > UINT32_MAX) return false;
  const ByteSink append = [&out](const std::uint8_t* bytes, std::size_t count) {
    out.insert(out.end(), bytes, bytes + count);
    return true;
  };
  JamWriter writer(append, /*scramble=*/false, build);
  RunDecoder decoder;
  // All but the last CODE_SLACK bytes are read in place, the bytes behind
  // them being the decoder's view past the end; the last ones from a copy
  // with room behind it.
  const std::size_t in_place = code.size() > CODE_SLACK ? code.size() - CODE_SLACK : 0;
  std::array<std::uint8_t, 2 * CODE_SLACK> last{};
  std::copy(code.begin() + static_cast<std::ptrdiff_t>(in_place), code.end(), last.begin());
  const bool expanded = decoder.feed(code.data(), in_place, writer) &&
                        decoder.feed(last.data(), code.size() - in_place, writer) && decoder.complete();
  return writer.flush() && expanded;
}

void scramble_jam_bytes(std::span<std::uint8_t> data, JamBuild build) {
  std::uint32_t key = first_key();
  apply_key_stream(data, key, build);
}

bool make_jam(const ByteSource& body, std::uint32_t body_size, bool packed, const ByteSink& out, JamBuild build) {
  JamWriter writer(out, /*scramble=*/true, build);
  const bool filled = packed ? expand_code(writer, body, body_size) : writer.copy_from(body, body_size);
  return filled && writer.flush();
}

}  // namespace ixtrove
