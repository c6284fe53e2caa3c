#include "assets/jam.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/dos_name.h"
#include "console/console.h"
#include "game/game_paths.h"
#include "journal/write_path.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

constexpr std::uint32_t COPY_CHUNK_SIZE = 256;
// copy_block moves whole chunks in groups of up to this many bytes.
constexpr std::uint32_t COPY_GROUP_SIZE = 256 * COPY_CHUNK_SIZE;

}  // namespace

std::uint32_t copy_block(File& out, File& in, std::uint32_t count) {
  // The chunks go in groups: one read and one write for up to a buffer's
  // worth of them.
  std::array<std::uint8_t, COPY_GROUP_SIZE> buffer;
  std::uint32_t total = 0;
  while (count != 0) {
    const std::uint32_t piece = std::min(count, COPY_GROUP_SIZE);
    const std::size_t got = in.read(buffer.data(), piece);
    // A read that falls short still gives the whole chunks it holds.
    const auto whole = static_cast<std::uint32_t>(got == piece ? got : got - got % COPY_CHUNK_SIZE);
    if (whole != 0 && !out.write(buffer.data(), whole)) break;
    total += whole;
    if (whole != piece) break;
    count -= piece;
  }
  return total;
}

bool write_scrambled_jam(File& out, File& in, std::uint32_t body_size, std::uint8_t packed, JamBuild build) {
  const ByteSource read = [&in](std::uint8_t* into, std::size_t wanted) { return in.read(into, wanted); };
  const ByteSink write = [&out](const std::uint8_t* bytes, std::size_t count) { return out.write(bytes, count); };
  return make_jam(read, body_size, packed != 0, write, build);
}

bool install_jam(File& package_stream, std::string_view name, std::string_view game_dir, std::uint32_t body_size,
                 std::uint8_t packed) {
  name = name.substr(0, name.find('\0'));
  if (!is_plain_file_name(name)) return false;

  std::string temporary_path = game_file_path(game_dir, JAM_TEMPORARY);
  // A J .$ left behind by an interrupted run is removed and made anew; the
  // write path removes it again when this step fails.
  File temporary = create_temporary(temporary_path, /*buffered=*/false);
  if (!temporary) return false;
  print_progress();

  bool filled = write_scrambled_jam(temporary, package_stream, body_size, packed);
  bool closed = temporary.close();
  if (!filled || !closed) return false;
  print_progress();
  // J .$ was scrambled on its way out: the dot of the scrambling follows.
  print_progress();

  std::string target_path = game_file_path(game_dir, "GAMEJAMS\\" + native_file_name(name));
  // The target need not exist yet; a read-only one must be writable to be
  // replaced. The old jam moves aside and the finished file takes its name.
  make_game_file_writable(target_path);
  if (!replace_with_temporary(temporary_path, target_path)) return false;
  print_progress();
  return true;
}

}  // namespace ixtrove
