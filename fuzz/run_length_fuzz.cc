// The run-length code both ways. The first input byte says how many of the
// other bytes lie behind the counted code (bits 0-3) and, with bit 7 set,
// that the code follows a lead of zero bytes ending 1 to 8 bytes (bits 4-6)
// before the stream form's first piece of JAM_BUFFER_SIZE bytes ends, so that
// a run can straddle two pieces; the rest is the code, and also the data for
// the packer.
//   make_jam (the stream form the installer writes jams with: pieces in,
//   scrambled pieces out) and expand_runs_bytes (memory) agree with a plain
//   model of the code in every build, in result and in output (on a fault,
//   what the stream form passed on is a beginning of the model's), and the
//   stream form never asks for more than its count;
//   pack_runs gives code that expands back to the data, in the fewest bytes
//   this code allows.
#include <algorithm>

#include "codec/jam_codec.h"
#include "fuzz_support.h"

namespace ixtrove {
namespace {

using fuzz::Bytes;

constexpr std::uint8_t LAST_LITERAL = 0xC0;

// The code as the format reads it: a byte up to 0xC0 stands for itself, a
// higher one repeats the next byte (byte - 0xC0) times; a marker without its
// value byte fails the code.
bool model_expand(std::span<const std::uint8_t> code, Bytes& out) {
  out.clear();
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] <= LAST_LITERAL) {
      out.push_back(code[i]);
    } else if (i + 1 == code.size()) {
      return false;
    } else {
      out.insert(out.end(), code[i] - LAST_LITERAL, code[i + 1]);
      ++i;
    }
  }
  return true;
}

// The length of the shortest code for `data`: every unit stands for one
// value, a literal for one byte up to 0xC0, a run (two bytes) for 1 to 63.
std::size_t shortest_code(std::span<const std::uint8_t> data) {
  std::vector<std::size_t> best(data.size() + 1, 0);
  for (std::size_t end = 1; end <= data.size(); ++end) {
    const std::uint8_t value = data[end - 1];
    std::size_t cost = value <= LAST_LITERAL ? best[end - 1] + 1 : SIZE_MAX;
    for (std::size_t run = 1; run <= 63 && run <= end && data[end - run] == value; ++run) {
      cost = std::min(cost, best[end - run] + 2);
    }
    best[end] = cost;
  }
  return best.back();
}

// make_jam on the first `count` bytes of `stored`, fed in pieces as a file
// gives them; `out` is what it passed on, descrambled.
bool expand_as_stream(std::span<const std::uint8_t> stored, std::uint32_t count, JamBuild build, Bytes& out) {
  std::size_t given = 0;
  const ByteSource read = [&](std::uint8_t* into, std::size_t wanted) {
    FUZZ_EXPECT(given + wanted <= count);
    const std::size_t piece = std::min(wanted, stored.size() - given);
    std::copy_n(stored.begin() + static_cast<std::ptrdiff_t>(given), piece, into);
    given += piece;
    return piece;
  };
  out.clear();
  const ByteSink write = [&out](const std::uint8_t* bytes, std::size_t n) {
    out.insert(out.end(), bytes, bytes + n);
    return true;
  };
  const bool made = make_jam(read, count, /*packed=*/true, write, build);
  FUZZ_EXPECT(!made || given == count);
  scramble_jam_bytes(out);
  return made;
}

bool starts_with(const Bytes& whole, const Bytes& start) {
  return start.size() <= whole.size() && std::equal(start.begin(), start.end(), whole.begin());
}

}  // namespace
}  // namespace ixtrove

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ixtrove;
  using fuzz::Bytes;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> stored(data + 1, size - 1);
  const std::size_t behind = std::min<std::size_t>(data[0] % 16, stored.size());
  const std::size_t lead = (data[0] & 0x80) != 0 ? JAM_BUFFER_SIZE - ((data[0] >> 4) & 7) - 1 : 0;
  Bytes in_stream(lead, 0);
  in_stream.insert(in_stream.end(), stored.begin(), stored.end());
  const std::span<const std::uint8_t> code = std::span(in_stream).first(in_stream.size() - behind);

  Bytes expected;
  const bool valid = model_expand(code, expected);
  for (JamBuild build : jam_builds()) {
    Bytes in_memory;
    FUZZ_EXPECT(expand_runs_bytes(code, in_memory, build) == valid);
    // On a fault the memory form keeps what it expanded before it.
    FUZZ_EXPECT(in_memory == expected);
    Bytes streamed;
    FUZZ_EXPECT(expand_as_stream(in_stream, static_cast<std::uint32_t>(code.size()), build, streamed) == valid);
    FUZZ_EXPECT(valid ? streamed == expected : starts_with(expected, streamed));
  }

  const Bytes packed = pack_runs(stored);
  FUZZ_EXPECT(packed.size() == shortest_code(stored));
  Bytes unpacked;
  FUZZ_EXPECT(expand_runs_bytes(packed, unpacked) && unpacked == Bytes(stored.begin(), stored.end()));
  FUZZ_EXPECT(expand_as_stream(packed, static_cast<std::uint32_t>(packed.size()), fastest_jam_build(), unpacked) &&
              unpacked == Bytes(stored.begin(), stored.end()));
  return 0;
}
