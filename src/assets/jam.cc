#include "assets/jam.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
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

std::uint32_t copy_block(File& out, File& in, std::uint32_t count, Status* why) {
  // The chunks go in groups: one read and one write for up to a buffer's
  // worth of them.
  std::array<std::uint8_t, COPY_GROUP_SIZE> buffer;
  std::uint32_t total = 0;
  while (count != 0) {
    const std::uint32_t piece = std::min(count, COPY_GROUP_SIZE);
    const std::size_t got = in.read(buffer.data(), piece);
    // A read that falls short still gives the whole chunks it holds.
    const auto whole = static_cast<std::uint32_t>(got == piece ? got : got - got % COPY_CHUNK_SIZE);
    if (whole != 0) {
      Status written = out.write(buffer.data(), whole);
      if (!written) {
        if (why != nullptr) *why = std::move(written);
        break;
      }
    }
    total += whole;
    if (whole != piece) {
      if (why != nullptr) *why = failure(Operation::READ, std::ferror(in.get()) != 0 ? EIO : 0);
      break;
    }
    count -= piece;
  }
  return total;
}

Status write_scrambled_jam(File& out, File& in, std::uint32_t body_size, std::uint8_t packed, JamBuild build) {
  Status written;
  bool ended = false;
  const ByteSource read = [&in, &ended](std::uint8_t* into, std::size_t wanted) {
    const std::size_t got = in.read(into, wanted);
    if (got < wanted) ended = true;
    return got;
  };
  const ByteSink write = [&out, &written](const std::uint8_t* bytes, std::size_t count) {
    written = out.write(bytes, count);
    return written.ok();
  };
  if (make_jam(read, body_size, packed != 0, write, build)) return {};
  if (!written) return written;
  // The package's body ended early, or its code did not hold.
  return failure(ended ? Operation::READ : Operation::CHECK, 0);
}

Status install_jam(const InstallContext& context, File& package_stream, std::string_view name,
                   std::string_view game_dir, std::uint32_t body_size, std::uint8_t packed) {
  name = name.substr(0, name.find('\0'));
  if (!is_plain_file_name(name)) return failure(Operation::CHECK, 0, name);

  // A J .$ left behind by an interrupted run is removed and made anew; it
  // goes again when this step fails.
  TemporaryFile temporary(context, game_file_path(game_dir, JAM_TEMPORARY), /*buffered=*/false);
  if (!temporary) return temporary.status();
  step_progress(context);

  Status filled = write_scrambled_jam(temporary.file(), package_stream, body_size, packed);
  Status closed = temporary.close();
  // A failed write names the temporary file.
  if (!filled) return filled.operation == Operation::WRITE ? named(std::move(filled), temporary.shown()) : filled;
  if (!closed) return closed;
  step_progress(context);
  // J .$ was scrambled on its way out: the dot of the scrambling follows.
  step_progress(context);

  std::string target_path = game_file_path(game_dir, "GAMEJAMS\\" + native_file_name(name));
  // The target need not exist yet; a read-only one must be writable to be
  // replaced. The old jam moves aside and the finished file takes its name.
  (void)make_game_file_writable(context, target_path);
  if (Status committed = temporary.commit(target_path); !committed) return committed;
  step_progress(context);
  return {};
}

}  // namespace ixtrove
