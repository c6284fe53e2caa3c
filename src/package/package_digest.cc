#include "package/package_digest.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/byte_order.h"
#include "base/xxh3.h"
#include "package/package.h"
#include "platform/file.h"
#include "platform/helper_thread.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

constexpr std::size_t CHUNK_SIZE = 64 * 1024;

// Packages of this many bytes or more per thread are digested on several
// threads.
constexpr std::int64_t BYTES_PER_THREAD = 1 << 20;
constexpr unsigned MOST_THREADS = 8;
// About 20 microseconds of pauses.
constexpr unsigned SPINS_BEFORE_SLEEP = 1024;

// The digest of the file's bytes in [start, end), read at their offsets
// without moving the stream; false when they cannot be read or `stopped` is
// set on the way.
bool digest_at(File& stream, std::int64_t start, std::int64_t end, std::vector<std::uint8_t>& buffer,
               std::uint64_t& value, const std::atomic<bool>& stopped) {
  Digest digest;
  for (std::int64_t at = start; at < end;) {
    if (stopped.load(std::memory_order_relaxed)) return false;
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(end - at, CHUNK_SIZE));
    if (!stream.read_at(static_cast<std::uint64_t>(at), buffer.data(), piece)) return false;
    digest.update(buffer.data(), piece);
    at += static_cast<std::int64_t>(piece);
  }
  value = digest.value();
  return true;
}

// Starts a thread that runs `work` and is not joined; false when the system
// gives no thread (the work is then left to the threads there are, in the
// end to the one that walks).
template <typename Work>
bool start_detached(Work&& work) {
  try {
    std::thread(std::forward<Work>(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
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

bool digest_block_likely(File& stream, std::int64_t limit, std::size_t entries) {
  const auto expected = static_cast<std::int64_t>(digest_block_size(entries));
  std::uint8_t length_field[4];
  if (limit < expected || !stream.read_at(static_cast<std::uint64_t>(limit - 4), length_field, 4)) return false;
  std::vector<std::uint8_t> magic;
  const std::int64_t given = load_le32(length_field);
  return (read_bytes_at(stream, limit - expected, DIGEST_MAGIC.size(), magic) && starts_with_magic(magic)) ||
         (given != expected && given <= limit && given >= static_cast<std::int64_t>(DIGEST_MAGIC.size()) &&
          read_bytes_at(stream, limit - given, DIGEST_MAGIC.size(), magic) && starts_with_magic(magic));
}

// What the walking thread and the digesting threads share; each thread
// holds it until it ends. A stretch is digested by the thread that claims it
// first.
struct StretchDigests::Shared {
  struct Stretch {
    std::int64_t start = 0;
    std::int64_t end = 0;
  };
  struct Result {
    bool read = false;
    std::uint64_t value = 0;
  };

  Shared(File& stream, std::size_t most) : stream(stream), stretches(most), results(most), claimed(most) {}

  void work();
  // Whether stretches may still be added or wait to be taken.
  bool work_left() const {
    return !closed.load(std::memory_order_acquire) ||
           next.load(std::memory_order_relaxed) < added.load(std::memory_order_relaxed);
  }
  // Digests stretch `i` unless another thread claimed it, or only counts it
  // once the digests are no longer wanted.
  void digest(std::size_t i, std::vector<std::uint8_t>& buffer) {
    if (claimed[i].exchange(true, std::memory_order_acq_rel)) return;
    Result& result = results[i];
    if (!stopped.load(std::memory_order_relaxed)) {
      result.read = digest_at(stream, stretches[i].start, stretches[i].end, buffer, result.value, stopped);
    }
    done.fetch_add(1, std::memory_order_release);
  }
  void wake_waiters() {
    signals.fetch_add(1, std::memory_order_release);
    signals.notify_all();
  }
  // Ends the adding, takes every stretch no thread has claimed and waits
  // for those that others digest. Threads still waiting for a stretch then
  // end without touching the stream.
  void finish() {
    closed.store(true, std::memory_order_release);
    wake_waiters();
    work();
    std::vector<std::uint8_t> buffer(CHUNK_SIZE);
    const std::size_t count = added.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) digest(i, buffer);
    for (unsigned spins = 0; done.load(std::memory_order_acquire) != count; pause_in_wait(spins)) {
    }
  }

  File& stream;
  std::vector<Stretch> stretches;
  std::vector<Result> results;
  std::vector<std::atomic<bool>> claimed;
  std::atomic<std::size_t> added{0};
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> stopped{false};
  std::atomic<std::uint32_t> signals{0};
};

StretchDigests::StretchDigests(File& stream, std::size_t most_stretches, std::int64_t package_bytes)
    : shared_(std::make_shared<Shared>(stream, most_stretches)) {
  const unsigned cores = usable_cores();
  const auto wanted = static_cast<std::size_t>(std::clamp<std::int64_t>(package_bytes / BYTES_PER_THREAD, 1, cores));
  const std::size_t runs = std::min<std::size_t>({wanted, MOST_THREADS, std::max<std::size_t>(most_stretches, 1)});
  if (runs <= 1) return;
  // The first thread starts the others, so that the walk need not wait for
  // them to be made, and stops starting them once no stretch is left. None is
  // joined: that would wait for the system to take down its stack.
  start_detached([shared = shared_, threads = runs - 1] {
    for (std::size_t k = 1; k < threads && shared->work_left(); ++k) {
      if (!start_detached([shared] { shared->work(); })) break;
    }
    shared->work();
  });
}

StretchDigests::~StretchDigests() {
  if (!finished_) abandon();
}

void StretchDigests::add(std::int64_t start, std::int64_t end) {
  Shared& shared = *shared_;
  const std::size_t i = shared.added.load(std::memory_order_relaxed);
  if (i >= shared.stretches.size() || shared.closed.load(std::memory_order_relaxed)) return;
  shared.stretches[i] = {start, end};
  shared.added.store(i + 1, std::memory_order_release);
  // A system call only when a thread sleeps.
  shared.wake_waiters();
}

bool StretchDigests::digest_of_stretch(std::size_t i, std::uint64_t& value) {
  Shared& shared = *shared_;
  if (!finished_) {
    shared.finish();
    finished_ = true;
  }
  if (shared.stopped.load() || i >= shared.added.load()) return false;
  value = shared.results[i].value;
  return shared.results[i].read;
}

void StretchDigests::abandon() {
  // A thread digesting a stretch gives up at its next piece.
  shared_->stopped.store(true);
  shared_->finish();
  finished_ = true;
}

// Each thread, and at the end the walking one, takes the next stretch not
// yet taken, waits until the walk has added it and digests it, until every
// stretch added is taken once adding is over.
void StretchDigests::Shared::work() {
  std::vector<std::uint8_t> buffer(CHUNK_SIZE);
  for (;;) {
    const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= stretches.size()) return;
    // The walk adds a stretch every few microseconds: a thread spins for
    // about as long as a few take, and then sleeps until the next one.
    for (unsigned spins = 0; added.load(std::memory_order_acquire) <= i; ++spins) {
      if (closed.load(std::memory_order_acquire) && added.load(std::memory_order_acquire) <= i) return;
      if (spins < SPINS_BEFORE_SLEEP) {
        spin_pause();
        continue;
      }
      const std::uint32_t seen = signals.load(std::memory_order_acquire);
      if (added.load(std::memory_order_acquire) > i || closed.load(std::memory_order_acquire)) continue;
      signals.wait(seen, std::memory_order_acquire);
    }
    if (stopped.load(std::memory_order_relaxed)) return;
    digest(i, buffer);
  }
}

bool check_package_digest(File& stream, PackageIndex& index, PackageDamage& damage, StretchDigests& digests) {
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
  // The first stretch that cannot be read or does not match, in table order.
  std::size_t bad = 0;
  for (; bad <= index.items.size(); ++bad) {
    const std::uint64_t given = bad == 0 ? block.head_digest : block.entry_digests[bad - 1];
    std::uint64_t value = 0;
    if (!digests.digest_of_stretch(bad, value) || value != given) break;
  }
  if (bad == 0) {
    damage = {"section table", index.package_offset, "the section table or the message does not match its digest"};
    return false;
  }
  if (bad <= index.items.size()) {
    const PackageItem& item = index.items[bad - 1];
    damage = {entry_place(item.kind, item.index), item.start, "bytes do not match the entry's digest"};
    return false;
  }
  return true;
}

}  // namespace ixtrove
