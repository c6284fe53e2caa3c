#include "package/package_digest.h"

#include <algorithm>
#include <string>

#include "base/byte_order.h"
#include "base/xxh3.h"
#include "package/package.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

constexpr std::size_t CHUNK_SIZE = 64 * 1024;

// The digest of the file's bytes in [start, end), read at their offsets
// without moving the stream; false when they cannot be read.
bool digest_at(File& stream, std::int64_t start, std::int64_t end, std::vector<std::uint8_t>& buffer,
               std::uint64_t& value) {
  Digest digest;
  for (std::int64_t at = start; at < end;) {
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(end - at, CHUNK_SIZE));
    if (!stream.read_at(static_cast<std::uint64_t>(at), buffer.data(), piece)) return false;
    digest.update(buffer.data(), piece);
    at += static_cast<std::int64_t>(piece);
  }
  value = digest.value();
  return true;
}

bool read_bytes_at(File& stream, std::int64_t start, std::size_t size, std::vector<std::uint8_t>& bytes) {
  bytes.assign(size, 0);
  return start >= 0 && stream.read_at(static_cast<std::uint64_t>(start), bytes.data(), size);
}

bool starts_with_magic(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= DIGEST_MAGIC.size() && std::equal(DIGEST_MAGIC.begin(), DIGEST_MAGIC.end(), bytes.begin());
}

}  // namespace

std::vector<std::uint8_t> digest_block(std::uint64_t head_digest, std::span<const std::uint64_t> entry_digests) {
  std::vector<std::uint8_t> block(DIGEST_MAGIC.begin(), DIGEST_MAGIC.end());
  block.push_back(DIGEST_FORMAT_VERSION);
  append_le16(block, static_cast<std::uint16_t>(entry_digests.size()));
  append_le64(block, head_digest);
  for (std::uint64_t value : entry_digests) append_le64(block, value);
  append_le64(block, digest_of(block));
  append_le32(block, static_cast<std::uint32_t>(block.size() + 4));
  return block;
}

DigestBlockFault read_digest_block(std::span<const std::uint8_t> bytes, DigestBlock& block) {
  block = DigestBlock{};
  if (bytes.size() < DIGEST_MAGIC.size() || !std::equal(DIGEST_MAGIC.begin(), DIGEST_MAGIC.end(), bytes.begin())) {
    return DIGEST_BLOCK_NOT_A_BLOCK;
  }
  if (bytes.size() < DIGEST_BLOCK_FIXED_SIZE) return DIGEST_BLOCK_WRONG_LENGTH;
  block.version = bytes[8];
  if (block.version != DIGEST_FORMAT_VERSION) return DIGEST_BLOCK_UNKNOWN_VERSION;
  const std::size_t entries = load_le16(bytes.data() + 9);
  if (bytes.size() != digest_block_size(entries) || load_le32(bytes.data() + bytes.size() - 4) != bytes.size()) {
    return DIGEST_BLOCK_WRONG_LENGTH;
  }
  const std::size_t digested = 19 + 8 * entries;
  if (load_le64(bytes.data() + digested) != digest_of(bytes.first(digested))) return DIGEST_BLOCK_SELF_MISMATCH;
  block.head_digest = load_le64(bytes.data() + 11);
  for (std::size_t i = 0; i < entries; ++i) block.entry_digests.push_back(load_le64(bytes.data() + 19 + 8 * i));
  return DIGEST_BLOCK_SOUND;
}

namespace {

// A stretch of the file, [start, end).
struct Stretch {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The digest of every stretch, in order; false when one cannot be read.
bool digest_all(File& stream, const std::vector<Stretch>& stretches, std::vector<std::uint64_t>& values) {
  values.assign(stretches.size(), 0);
  std::vector<std::uint8_t> buffer(CHUNK_SIZE);
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    if (!digest_at(stream, stretches[i].start, stretches[i].end, buffer, values[i])) return false;
  }
  return true;
}

}  // namespace

bool check_package_digest(File& stream, PackageIndex& index, PackageDamage& damage) {
  index.has_digest = false;
  const std::int64_t limit = index.file_size - TRAILER_SIZE;
  const std::int64_t message_start = std::int64_t{index.package_offset} + SECTION_TABLE_SIZE;
  const std::int64_t head_end = message_start + 2 + index.message_length;
  std::int64_t content_end = head_end;
  for (const PackageItem& item : index.items) content_end = std::max(content_end, item.end);

  // The block begins where the writer puts it, right behind the last entry,
  // and has the size its entry count gives; where it was cut or its length
  // field was changed, it is still found through one of the others, to be
  // refused.
  const auto expected = static_cast<std::int64_t>(digest_block_size(index.items.size()));
  std::vector<std::int64_t> candidates = {content_end, limit - expected};
  std::uint8_t length_field[4];
  const bool length_read =
      limit - 4 >= head_end && stream.read_at(static_cast<std::uint64_t>(limit - 4), length_field, 4);
  if (length_read) candidates.push_back(limit - std::int64_t{load_le32(length_field)});
  const auto longest = static_cast<std::int64_t>(digest_block_size(0xFFFF));
  std::vector<std::uint8_t> bytes;
  std::int64_t start = -1;
  for (std::int64_t candidate : candidates) {
    // A message that grew into the block does not hide it (refused below).
    if (candidate >= message_start && candidate + static_cast<std::int64_t>(DIGEST_MAGIC.size()) <= limit &&
        limit - candidate <= longest && read_bytes_at(stream, candidate, DIGEST_MAGIC.size(), bytes) &&
        starts_with_magic(bytes)) {
      start = candidate;
      break;
    }
  }
  if (start < 0) {
    // A block whose magic was changed is refused all the same: the stretch
    // behind the last entry has the block's size for these entries and ends
    // in that length.
    const bool block_shaped = limit - content_end == expected && length_read &&
                              load_le32(length_field) == static_cast<std::uint32_t>(expected);
    if (!block_shaped) return true;
    start = content_end;
  }
  if (head_end > start) {
    damage = {"message", message_start, "runs into the digest block", {}};
    return false;
  }
  for (const PackageItem& item : index.items) {
    if (item.end > start) {
      damage = {entry_place(item.kind, item.index), item.start, "runs into the digest block", {}};
      return false;
    }
  }
  if (!read_bytes_at(stream, start, static_cast<std::size_t>(limit - start), bytes)) {
    damage = {"digest block", start, "cannot be read", {}};
    return false;
  }

  DigestBlock block;
  switch (read_digest_block(bytes, block)) {
    case DIGEST_BLOCK_SOUND:
      break;
    case DIGEST_BLOCK_UNKNOWN_VERSION:
      damage = {"digest block", start, "format version " + std::to_string(block.version) + " is not known", {}};
      return false;
    case DIGEST_BLOCK_SELF_MISMATCH:
      damage = {"digest block", start, "does not match its own digest", {}};
      return false;
    case DIGEST_BLOCK_NOT_A_BLOCK:
      damage = {"digest block", start, "does not begin with its magic", {}};
      return false;
    case DIGEST_BLOCK_WRONG_LENGTH:
      damage = {"digest block", start,
                std::to_string(limit - start) + " bytes in front of the trailer do not match its entry count", {}};
      return false;
  }
  if (block.entry_digests.size() != index.items.size()) {
    damage = {"digest block", start,
              "holds " + std::to_string(block.entry_digests.size()) + " entry digests for " +
                  std::to_string(index.items.size()) + " entries", {}};
    return false;
  }
  index.has_digest = true;
  // The head, then each entry in table order.
  std::vector<Stretch> stretches = {{index.package_offset, head_end}};
  for (const PackageItem& item : index.items) stretches.push_back({item.start, item.end});
  std::vector<std::uint64_t> values;
  const bool read = digest_all(stream, stretches, values);
  // The first stretch that cannot be read or does not match, in table order.
  std::size_t bad = 0;
  for (; bad <= index.items.size(); ++bad) {
    const std::uint64_t given = bad == 0 ? block.head_digest : block.entry_digests[bad - 1];
    if (!read || values[bad] != given) break;
  }
  if (bad == 0) {
    damage = {"section table", index.package_offset, "the section table or the message does not match its digest", {}};
    return false;
  }
  if (bad <= index.items.size()) {
    const PackageItem& item = index.items[bad - 1];
    damage = {entry_place(item.kind, item.index), item.start, "bytes do not match the entry's digest",
              shown_name(item.name)};
    return false;
  }
  return true;
}

}  // namespace ixtrove
