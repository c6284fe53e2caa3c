#include "game/save_checksum.h"

#include <array>

#include "console/console.h"
#include "journal/write_path.h"
#include "package/little_endian.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

// Sums the covered bytes of an open save file: every byte in front of the
// tail. False when the file is shorter than the tail or a read comes up short.
bool sum_covered_bytes(File& file, SaveChecksumTail& sum) {
  if (!file.seek_from_end(-static_cast<std::int64_t>(SAVE_CHECKSUM_TAIL_SIZE))) return false;
  std::int64_t covered = file.tell();
  if (covered < 0 || !file.seek(0)) return false;
  sum = SaveChecksumTail{};
  std::array<std::uint8_t, 4096> buffer;
  while (covered > 0) {
    std::size_t chunk =
        covered < static_cast<std::int64_t>(buffer.size()) ? static_cast<std::size_t>(covered) : buffer.size();
    if (!file.read_exact(buffer.data(), chunk)) return false;
    sum = add_to_save_checksum(sum, buffer.data(), chunk);
    covered -= static_cast<std::int64_t>(chunk);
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

bool verify_save_checksum(std::string_view path) {
  File file = File::open(path, "rb");
  if (!file) return false;
  SaveChecksumTail computed;
  if (!sum_covered_bytes(file, computed)) return false;
  std::uint8_t tail[SAVE_CHECKSUM_TAIL_SIZE];
  if (!file.seek_from_end(-static_cast<std::int64_t>(SAVE_CHECKSUM_TAIL_SIZE)) || !file.read_exact(tail, sizeof tail)) {
    return false;
  }
  SaveChecksumTail stored{load_le16(tail), load_le16(tail + 2)};
  return computed == stored;
}

namespace {

// The checksum step; `dots` false for the quiet form.
bool write_checksum_tail(std::string_view path, bool dots) {
  make_writable(path);
  PlacedWrites save;
  if (!save.open(path)) return false;
  File file = File::open(path, "rb");
  if (!file) return false;
  if (dots) print_progress();
  SaveChecksumTail sum;
  if (!sum_covered_bytes(file, sum)) return false;
  const std::int64_t length = file.size();
  if (!file.close() || length < static_cast<std::int64_t>(SAVE_CHECKSUM_TAIL_SIZE)) return false;
  if (dots) print_progress();
  std::uint8_t tail[SAVE_CHECKSUM_TAIL_SIZE];
  store_le16(tail, sum.byte_sum);
  store_le16(tail + 2, sum.rotate_sum);
  save.put(static_cast<std::uint32_t>(length - static_cast<std::int64_t>(SAVE_CHECKSUM_TAIL_SIZE)), tail, sizeof tail);
  bool written = commit_places(save);
  if (!save.close() || !written) return false;
  if (dots) print_progress();
  return true;
}

}  // namespace

bool write_save_checksum(std::string_view path) { return write_checksum_tail(path, true); }

bool rewrite_save_checksum(std::string_view path) { return write_checksum_tail(path, false); }

bool save_file_long_enough(std::string_view path) {
  File file = File::open(path, "rb");
  return file && file.size() >= SAVE_FILE_MIN_LENGTH;
}

}  // namespace ixtrove
