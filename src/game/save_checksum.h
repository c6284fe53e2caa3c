// The checksum tail of F1GSTATE.SAV: its last four bytes hold two 16-bit
// little-endian sums over every byte in front of them, the byte sum first,
// then the rotate-and-add sum.
#ifndef IXTROVE_GAME_SAVE_CHECKSUM_H_
#define IXTROVE_GAME_SAVE_CHECKSUM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "journal/install_context.h"
#include "platform/status.h"

namespace ixtrove {

struct SaveChecksumTail {
  std::uint16_t byte_sum = 0;    // sum of the covered bytes, modulo 65536
  std::uint16_t rotate_sum = 0;  // rotated left by 3, then the byte added, per byte

  friend bool operator==(const SaveChecksumTail&, const SaveChecksumTail&) = default;
};

constexpr std::size_t SAVE_CHECKSUM_TAIL_SIZE = 4;

// Adds `size` covered bytes to a running checksum (start from a default tail).
SaveChecksumTail add_to_save_checksum(SaveChecksumTail sum, const std::uint8_t* data, std::size_t size);
// The checksum of `size` covered bytes.
inline SaveChecksumTail compute_save_checksum(const std::uint8_t* data, std::size_t size) {
  return add_to_save_checksum(SaveChecksumTail{}, data, size);
}

// True when the file's tail matches the bytes in front of it. Prints nothing;
// the file's attributes are left as they are. A file that cannot be opened or
// is shorter than the tail is not accepted.
bool verify_save_checksum(const InstallContext& context, std::string_view path);

// Computes the checksum of the file and writes it over the tail in place,
// printing up to three progress dots. A failure when the file cannot be
// opened for update, is shorter than the tail, cannot be read whole, or the
// tail cannot be written.
Status write_save_checksum(const InstallContext& context, std::string_view path);
// The same without progress dots (an undo writes the tail anew this way).
Status rewrite_save_checksum(const InstallContext& context, std::string_view path);

// The save-file layout that is patched runs to offset 15941, then the tail.
constexpr std::uint32_t SAVE_FILE_MIN_LENGTH = 15946;
// True when the file can be opened and is at least SAVE_FILE_MIN_LENGTH long.
bool save_file_long_enough(const InstallContext& context, std::string_view path);

}  // namespace ixtrove

#endif  // IXTROVE_GAME_SAVE_CHECKSUM_H_
