// The digest block: XXH3-64 digests of a package's bytes, written behind the
// last entry and ending right before the trailer, where the section walk
// never looks. A package without it is read as before.
//
//   0         8 bytes   magic "IXDIGEST"
//   8         1 byte    format version, 1
//   9         2 bytes   number of entries N
//   11        8 bytes   digest of the section table and the message block
//   19        8 x N     digest of each entry's bytes (header and body, a
//                       cockpit's tables included; the bare body of car/driver
//                       data and game settings), in table order
//   19 + 8N   8 bytes   digest of the block's bytes 0 .. 19 + 8N
//   27 + 8N   4 bytes   length of the whole block, 31 + 8N
//
// Every number is little-endian.
#ifndef IXTROVE_PACKAGE_PACKAGE_DIGEST_H_
#define IXTROVE_PACKAGE_PACKAGE_DIGEST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/xxh3.h"

namespace ixtrove {

class File;
struct PackageIndex;
struct PackageDamage;

constexpr std::array<std::uint8_t, 8> DIGEST_MAGIC = {'I', 'X', 'D', 'I', 'G', 'E', 'S', 'T'};
constexpr std::uint8_t DIGEST_FORMAT_VERSION = 1;
constexpr std::size_t DIGEST_BLOCK_FIXED_SIZE = 31;

constexpr std::size_t digest_block_size(std::size_t entries) { return DIGEST_BLOCK_FIXED_SIZE + 8 * entries; }

// The bytes of a digest block.
std::vector<std::uint8_t> digest_block(std::uint64_t head_digest, std::span<const std::uint64_t> entry_digests);

// What a digest block holds, read from its bytes.
struct DigestBlock {
  std::uint8_t version = 0;
  std::uint64_t head_digest = 0;
  std::vector<std::uint64_t> entry_digests;
};

enum DigestBlockFault {
  DIGEST_BLOCK_SOUND = 0,
  DIGEST_BLOCK_NOT_A_BLOCK,      // no magic at its start
  DIGEST_BLOCK_WRONG_LENGTH,     // length field or entry count disagree with the bytes
  DIGEST_BLOCK_UNKNOWN_VERSION,  // a format this reader does not know
  DIGEST_BLOCK_SELF_MISMATCH,    // the block's own digest does not match
};

// Reads a digest block from exactly its bytes (its magic to its length field).
DigestBlockFault read_digest_block(std::span<const std::uint8_t> bytes, DigestBlock& block);

// Finds the digest block in front of the trailer of an indexed package and
// checks every digest in it against the file's bytes: the head (section
// table and message block), then each of `index.items`. Sets
// `index.has_digest`. True when the package carries no block, or
// carries one whose every digest matches; false with `damage` naming the
// first stretch that does not match (the block itself, the section table, or
// an entry). Reads at offsets only: on Windows that moves the system's file
// position under the stream, which a seek puts right.
bool check_package_digest(File& stream, PackageIndex& index, PackageDamage& damage);

}  // namespace ixtrove

#endif  // IXTROVE_PACKAGE_PACKAGE_DIGEST_H_
