#include "assets/jam.h"

#include <algorithm>
#include <array>
#include <string>

#include "console/console.h"
#include "game/game_paths.h"
#include "journal/write_path.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

constexpr std::uint32_t COPY_CHUNK_SIZE = 256;
// Code bytes up to this value are literals; every byte above it starts a run.
constexpr std::uint8_t LAST_LITERAL = 0xC0;
constexpr std::uint8_t LONGEST_RUN = 0xFF - LAST_LITERAL;

static_assert(JAM_SCRAMBLE_BUFFER_SIZE % 4 == 0, "the scramble buffer must hold whole words");

// The decoding rule of the run-length code, shared by the stream and the
// in-memory forms. `next(byte)` yields the next code byte and is false at the
// end of the input; `emit(value, times)` writes `value` `times` times and is
// false when the output fails.
template <typename Next, typename Emit>
bool decode_runs(std::uint32_t count, Next next, Emit emit) {
  while (count != 0) {
    std::uint8_t byte = 0;
    if (!next(byte)) return false;
    --count;
    if (byte <= LAST_LITERAL) {
      if (!emit(byte, 1u)) return false;
      continue;
    }
    // The value byte of a run must lie within the code.
    if (count == 0) return false;
    std::uint8_t value = 0;
    if (!next(value)) return false;
    --count;
    if (!emit(value, static_cast<unsigned>(byte - LAST_LITERAL))) return false;
  }
  return true;
}

// Scrambles `data` with the key stream from `key` on, advancing `key` by one
// step per whole word. Trailing bytes (fewer than 4) use the key's bytes from
// the lowest up without advancing it; a caller that works in pieces hands
// over whole words until the last piece.
void apply_key_stream(std::span<std::uint8_t> data, std::uint32_t& key) {
  std::size_t whole = data.size() - data.size() % 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) data[i + k] ^= static_cast<std::uint8_t>(key >> (8 * k));
    key *= 5;
  }
  for (std::size_t k = 0; whole + k < data.size(); ++k) {
    data[whole + k] ^= static_cast<std::uint8_t>(key >> (8 * k));
  }
}

constexpr std::uint32_t first_key() { return JAM_KEY_START | 1u; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

bool is_dos_device(std::string_view base) {
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (same_ignoring_case(base, device)) return true;
  }
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    std::string_view stem = base.substr(0, 3);
    return same_ignoring_case(stem, "COM") || same_ignoring_case(stem, "LPT");
  }
  return false;
}

}  // namespace

std::uint32_t copy_block(File& out, File& in, std::uint32_t count) {
  std::array<std::uint8_t, COPY_CHUNK_SIZE> buffer;
  std::uint32_t total = 0;
  while (count != 0) {
    std::uint32_t chunk = std::min(count, COPY_CHUNK_SIZE);
    if (!in.read_exact(buffer.data(), chunk)) break;
    if (!out.write(buffer.data(), chunk)) break;
    count -= chunk;
    total += chunk;
  }
  return total;
}

bool expand_runs(File& out, File& in, std::uint32_t count) {
  // Code is read ahead and the expansion written through two small fixed
  // buffers; the read-ahead never goes beyond the `count` bytes of code.
  std::array<std::uint8_t, COPY_CHUNK_SIZE> code;
  std::size_t code_at = 0;
  std::size_t code_end = 0;
  std::uint32_t unread = count;
  auto next = [&](std::uint8_t& byte) {
    if (code_at == code_end) {
      code_end = in.read(code.data(), std::min<std::uint32_t>(unread, COPY_CHUNK_SIZE));
      code_at = 0;
      unread -= static_cast<std::uint32_t>(code_end);
      if (code_end == 0) return false;
    }
    byte = code[code_at++];
    return true;
  };
  std::array<std::uint8_t, COPY_CHUNK_SIZE> expansion;
  static_assert(COPY_CHUNK_SIZE >= LONGEST_RUN);
  std::size_t held = 0;
  auto emit = [&](std::uint8_t value, unsigned times) {
    if (held + times > expansion.size()) {
      if (!out.write(expansion.data(), held)) return false;
      held = 0;
    }
    std::fill_n(expansion.begin() + static_cast<std::ptrdiff_t>(held), times, value);
    held += times;
    return true;
  };
  bool decoded = decode_runs(count, next, emit);
  // What was expanded before a fault is written too, as the byte form keeps it.
  return out.write(expansion.data(), held) && decoded;
}

bool expand_runs_bytes(std::span<const std::uint8_t> code, std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t position = 0;
  auto next = [&](std::uint8_t& byte) {
    if (position == code.size()) return false;
    byte = code[position++];
    return true;
  };
  auto emit = [&out](std::uint8_t value, unsigned times) {
    out.insert(out.end(), times, value);
    return true;
  };
  // Code longer than a 32-bit count cannot come from a package.
  if (code.size() > UINT32_MAX) return false;
  return decode_runs(static_cast<std::uint32_t>(code.size()), next, emit);
}

void scramble_jam_bytes(std::span<std::uint8_t> data) {
  std::uint32_t key = first_key();
  apply_key_stream(data, key);
}

bool scramble_jam(std::string_view path) {
  make_writable(path);
  File file = File::open(path, "rb+", /*buffered=*/false);
  if (!file) return false;
  std::int64_t length = file.size();
  if (length < 0) return false;

  std::array<std::uint8_t, JAM_SCRAMBLE_BUFFER_SIZE> buffer;
  std::uint32_t key = first_key();
  for (std::int64_t position = 0; position < length;) {
    // Every piece but the last is a whole number of words, so the key runs on
    // across pieces exactly as over the file in one go.
    auto piece = static_cast<std::size_t>(std::min<std::int64_t>(length - position, buffer.size()));
    if (!file.seek(position) || !file.read_exact(buffer.data(), piece)) return false;
    apply_key_stream(std::span(buffer.data(), piece), key);
    if (!file.seek(position) || !file.write(buffer.data(), piece)) return false;
    position += static_cast<std::int64_t>(piece);
  }
  return file.close();
}

bool is_plain_file_name(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("\\/:") != std::string_view::npos) return false;
  return !is_dos_device(name.substr(0, name.find('.')));
}

bool install_jam(File& package_stream, std::string_view name, std::string_view game_dir, std::uint32_t body_size,
                 std::uint8_t packed) {
  name = name.substr(0, name.find('\0'));
  if (!is_plain_file_name(name)) return false;

  std::string temporary_path = game_file_path(game_dir, "GAMEJAMS\\J.$");
  // A J.$ left behind by an interrupted run is removed and made anew; the
  // write path removes it again when this step fails.
  File temporary = create_temporary(temporary_path);
  if (!temporary) return false;
  print_progress();

  bool filled = packed != 0 ? expand_runs(temporary, package_stream, body_size)
                            : copy_block(temporary, package_stream, body_size) == body_size;
  bool closed = temporary.close();
  if (!filled || !closed) return false;
  print_progress();

  if (!scramble_jam(temporary_path)) return false;
  print_progress();

  std::string target_path = game_file_path(game_dir, "GAMEJAMS\\" + std::string(name));
  // The target need not exist yet; a read-only one must be writable to be
  // replaced. The old jam moves aside and the finished file takes its name.
  make_writable(target_path);
  if (!replace_with_temporary(temporary_path, target_path)) return false;
  print_progress();
  return true;
}

}  // namespace ixtrove
