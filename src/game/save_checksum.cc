#include "game/save_checksum.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/byte_order.h"
#include "console/console.h"
#include "journal/write_path.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

// The save file is read in pieces of this many bytes (a whole save file of
// the game in one).
constexpr std::size_t SAVE_READ_PIECE = 16 * 1024;

// Sums the first `covered` bytes of a save file, read through `read_at`
// (offset, buffer, size; true when all bytes came). False when a read fails.
template <typename ReadAt>
bool sum_covered_bytes(ReadAt read_at, std::int64_t covered, SaveChecksumTail& sum) {
  sum = SaveChecksumTail{};
  std::array<std::uint8_t, SAVE_READ_PIECE> buffer;
  for (std::int64_t done = 0; done < covered;) {
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(covered - done, buffer.size()));
    if (!read_at(done, buffer.data(), piece)) return false;
    sum = add_to_save_checksum(sum, buffer.data(), piece);
    done += static_cast<std::int64_t>(piece);
  }
  return true;
}

}  // namespace

SaveChecksumTail add_to_save_checksum(SaveChecksumTail sum, const std::uint8_t* data, std::size_t size) {
  std::uint16_t byte_sum = sum.byte_sum;
  std::uint16_t rotate_sum = sum.rotate_sum;
  for (std::size_t i = 0; i < size; ++i) {
    byte_sum = static_cast<std::uint16_t>(byte_sum + data[i]);
    rotate_sum = static_cast<std::uint16_t>((rotate_sum << 3) | (rotate_sum >> 13));
    rotate_sum = static_cast<std::uint16_t>(rotate_sum + data[i]);
  }
  return SaveChecksumTail{byte_sum, rotate_sum};
}

bool verify_save_checksum(const InstallContext& context, std::string_view path) {
  // The run's own open save file: the bytes checked are those the patches
  // change.
  PlacedWrites file;
  if (!file.open(context, path, /*update=*/false)) return false;
  const std::int64_t length = file.size();
  if (length < static_cast<std::int64_t>(SAVE_CHECKSUM_TAIL_SIZE)) return false;
  const std::int64_t covered = length - static_cast<std::int64_t>(SAVE_CHECKSUM_TAIL_SIZE);
  if (length > UINT32_MAX) return false;
  auto read_at = [&file](std::int64_t offset, std::uint8_t* data, std::size_t size) {
    return file.read(static_cast<std::uint32_t>(offset), data, size).ok();
  };
  SaveChecksumTail computed;
  if (!sum_covered_bytes(read_at, covered, computed)) return false;
  std::uint8_t tail[SAVE_CHECKSUM_TAIL_SIZE];
  if (!read_at(covered, tail, sizeof tail)) return false;
  SaveChecksumTail stored{load_le16(tail), load_le16(tail + 2)};
  return computed == stored;
}

namespace {

// The checksum step; `dots` false for the quiet form.
Status write_checksum_tail(const InstallContext& context, std::string_view path, bool dots) {
  (void)make_game_file_writable(context, path);
  PlacedWrites save;
  if (Status opened = save.open(context, path); !opened) return opened;
  if (dots) step_progress(context);
  const std::int64_t length = save.size();
  if (length < static_cast<std::int64_t>(SAVE_CHECKSUM_TAIL_SIZE) || length > UINT32_MAX) {
    return failure(Operation::CHECK, 0, path);
  }
  const std::int64_t covered = length - static_cast<std::int64_t>(SAVE_CHECKSUM_TAIL_SIZE);
  // Read through the update handle: nothing is held there yet, so these are
  // the file's own bytes.
  Status read;
  auto read_at = [&save, &read](std::int64_t offset, std::uint8_t* data, std::size_t size) {
    read = save.read(static_cast<std::uint32_t>(offset), data, size);
    return read.ok();
  };
  SaveChecksumTail sum;
  if (!sum_covered_bytes(read_at, covered, sum)) return read;
  if (dots) step_progress(context);
  std::uint8_t tail[SAVE_CHECKSUM_TAIL_SIZE];
  store_le16(tail, sum.byte_sum);
  store_le16(tail + 2, sum.rotate_sum);
  save.put(static_cast<std::uint32_t>(covered), tail, sizeof tail);
  Status written = commit_places(save);
  Status closed = save.close();
  if (!written) return written;
  if (!closed) return closed;
  if (dots) step_progress(context);
  return {};
}

}  // namespace

Status write_save_checksum(const InstallContext& context, std::string_view path) {
  return write_checksum_tail(context, path, true);
}

Status rewrite_save_checksum(const InstallContext& context, std::string_view path) {
  return write_checksum_tail(context, path, false);
}

bool save_file_long_enough(const InstallContext& context, std::string_view path) {
  PlacedWrites file;
  return file.open(context, path, /*update=*/false).ok() && file.size() >= SAVE_FILE_MIN_LENGTH;
}

}  // namespace ixtrove
