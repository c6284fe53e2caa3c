#include "package/package_digest.h"

#include <algorithm>
#include <string>
#include <thread>

#include "package/little_endian.h"
#include "package/package.h"
#include "package/xxh3_kernels.h"
#include "platform/file.h"

namespace ixtrove {

namespace {

constexpr std::size_t CHUNK_SIZE = 64 * 1024;

std::uint64_t load_le64(const std::uint8_t* bytes) {
  return std::uint64_t{load_le32(bytes)} | (std::uint64_t{load_le32(bytes + 4)} << 32);
}

void append_le64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// A stretch of the package and the digest the block gives it.
struct Stretch {
  std::int64_t start;
  std::int64_t end;
  std::uint64_t expected;
};

// Packages of this many bytes or more per thread are digested on several
// threads, each taking a run of neighbouring stretches.
constexpr std::int64_t BYTES_PER_THREAD = 2 << 20;
constexpr unsigned MOST_THREADS = 8;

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

// The first of stretches [begin, end) whose bytes cannot be read or do not
// match their digest, or `end`.
std::size_t first_mismatch_in(File& stream, const std::vector<Stretch>& stretches, std::size_t begin, std::size_t end) {
  std::vector<std::uint8_t> buffer(CHUNK_SIZE);
  for (std::size_t i = begin; i < end; ++i) {
    std::uint64_t value = 0;
    if (!digest_at(stream, stretches[i].start, stretches[i].end, buffer, value) || value != stretches[i].expected) {
      return i;
    }
  }
  return end;
}

// The first stretch that does not match, or stretches.size(). A large
// package is cut into runs of stretches of about equal bytes, one per
// thread; the runs keep table order, so the earliest run's first mismatch
// is the first of all.
std::size_t first_mismatch(File& stream, const std::vector<Stretch>& stretches) {
  std::int64_t total = 0;
  for (const Stretch& stretch : stretches) total += stretch.end - stretch.start;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(total / BYTES_PER_THREAD, cores));
  const std::size_t runs = std::clamp<std::size_t>(wanted, 1, std::min<std::size_t>(MOST_THREADS, stretches.size()));
  if (runs <= 1) return first_mismatch_in(stream, stretches, 0, stretches.size());

  std::vector<std::size_t> bounds = {0};
  std::int64_t done = 0;
  for (std::size_t i = 0; i < stretches.size() && bounds.size() < runs; ++i) {
    done += stretches[i].end - stretches[i].start;
    if (done * static_cast<std::int64_t>(runs) >= total * static_cast<std::int64_t>(bounds.size())) {
      bounds.push_back(i + 1);
    }
  }
  if (bounds.back() != stretches.size()) bounds.push_back(stretches.size());
  std::vector<std::size_t> found(bounds.size() - 1);
  {
    std::vector<std::jthread> threads;
    for (std::size_t r = 1; r < found.size(); ++r) {
      threads.emplace_back([&, r] { found[r] = first_mismatch_in(stream, stretches, bounds[r], bounds[r + 1]); });
    }
    found[0] = first_mismatch_in(stream, stretches, bounds[0], bounds[1]);
  }
  for (std::size_t r = 0; r < found.size(); ++r) {
    if (found[r] != bounds[r + 1]) return found[r];
  }
  return stretches.size();
}

bool read_bytes_at(File& stream, std::int64_t start, std::size_t size, std::vector<std::uint8_t>& bytes) {
  bytes.assign(size, 0);
  return stream.seek(start) && stream.read_exact(bytes.data(), size);
}

bool starts_with_magic(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= DIGEST_MAGIC.size() && std::equal(DIGEST_MAGIC.begin(), DIGEST_MAGIC.end(), bytes.begin());
}

}  // namespace

// The tables of xxh3_plain.cc and xxh3_avx2.cc.
extern const Xxh3Kernels xxh3_plain_table;
#ifdef IXTROVE_XXH3_AVX2
extern const Xxh3Kernels xxh3_avx2_table;
#endif

const Xxh3Kernels* xxh3_avx2_kernels() {
#ifdef IXTROVE_XXH3_AVX2
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &xxh3_avx2_table;
#endif
  return nullptr;
}

const Xxh3Kernels& xxh3_plain_kernels() { return xxh3_plain_table; }

const Xxh3Kernels& xxh3_kernels() {
  static const Xxh3Kernels& chosen = xxh3_avx2_kernels() != nullptr ? *xxh3_avx2_kernels() : xxh3_plain_kernels();
  return chosen;
}

Digest::Digest() : state_{} { xxh3_kernels().reset(state_.data()); }

void Digest::update(const void* data, std::size_t size) {
  if (size != 0) xxh3_kernels().update(state_.data(), data, size);
}

std::uint64_t Digest::value() const { return xxh3_kernels().value(state_.data()); }

std::uint64_t digest_of(std::span<const std::uint8_t> bytes) {
  return xxh3_kernels().digest(bytes.data(), bytes.size());
}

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
  const bool length_read = limit - 4 >= head_end && stream.seek(limit - 4) && stream.read_exact(length_field, 4);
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
    damage = {"message", message_start, "runs into the digest block"};
    return false;
  }
  for (const PackageItem& item : index.items) {
    if (item.end > start) {
      damage = {entry_place(item.kind, item.index), item.start, "runs into the digest block"};
      return false;
    }
  }
  if (!read_bytes_at(stream, start, static_cast<std::size_t>(limit - start), bytes)) {
    damage = {"digest block", start, "cannot be read"};
    return false;
  }

  DigestBlock block;
  switch (read_digest_block(bytes, block)) {
    case DIGEST_BLOCK_SOUND:
      break;
    case DIGEST_BLOCK_UNKNOWN_VERSION:
      damage = {"digest block", start, "format version " + std::to_string(block.version) + " is not known"};
      return false;
    case DIGEST_BLOCK_SELF_MISMATCH:
      damage = {"digest block", start, "does not match its own digest"};
      return false;
    case DIGEST_BLOCK_NOT_A_BLOCK:
      damage = {"digest block", start, "does not begin with its magic"};
      return false;
    case DIGEST_BLOCK_WRONG_LENGTH:
      damage = {"digest block", start,
                std::to_string(limit - start) + " bytes in front of the trailer do not match its entry count"};
      return false;
  }
  if (block.entry_digests.size() != index.items.size()) {
    damage = {"digest block", start,
              "holds " + std::to_string(block.entry_digests.size()) + " entry digests for " +
                  std::to_string(index.items.size()) + " entries"};
    return false;
  }
  index.has_digest = true;
  std::vector<Stretch> stretches = {{index.package_offset, head_end, block.head_digest}};
  for (std::size_t i = 0; i < index.items.size(); ++i) {
    stretches.push_back({index.items[i].start, index.items[i].end, block.entry_digests[i]});
  }
  // Positioned reads may move the system's file position under the stream
  // (they do on Windows): a seek back to where it stood puts both in step.
  const std::int64_t position = stream.tell();
  const std::size_t bad = first_mismatch(stream, stretches);
  if (position < 0 || !stream.seek(position)) {
    damage = {"digest block", start, "cannot be read"};
    return false;
  }
  if (bad == 0) {
    damage = {"section table", index.package_offset, "the section table or the message does not match its digest"};
    return false;
  }
  if (bad < stretches.size()) {
    const PackageItem& item = index.items[bad - 1];
    damage = {entry_place(item.kind, item.index), item.start, "bytes do not match the entry's digest"};
    return false;
  }
  return true;
}

}  // namespace ixtrove
