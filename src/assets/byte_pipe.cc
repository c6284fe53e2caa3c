#include "assets/byte_pipe.h"

#include <cstring>

#include "platform/helper_thread.h"

namespace ixtrove {

namespace {

constexpr std::size_t PAGE = 4096;

// A copy in pieces of 64 bytes: the C library's copy of a buffer's size may
// take the string instruction, which some processors run slowly between
// buffers that lie a few bytes apart within a page.
void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  std::size_t done = 0;
  for (; done + 64 <= count; done += 64) __builtin_memcpy(to + done, from + done, 64);
  std::memcpy(to + done, from + done, count - done);
}

}  // namespace

BytePipe::BytePipe(std::size_t buffer_size)
    : buffer_size_((buffer_size + PAGE - 1) / PAGE * PAGE), storage_(SLOTS * buffer_size_ + PAGE) {
  // Each buffer starts on a page: the system copies out of it fastest.
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
  buffers_ = storage_.data() + (PAGE - address % PAGE) % PAGE;
}

void BytePipe::reset(std::uint32_t number, const std::atomic<std::uint32_t>& let_go) {
  filled_.store(0, std::memory_order_relaxed);
  emptied_.store(0, std::memory_order_relaxed);
  closed_.store(false, std::memory_order_relaxed);
  made_ = false;
  number_ = number;
  let_go_ = &let_go;
}

std::uint8_t* BytePipe::to_fill() {
  const std::uint32_t k = filled_.load(std::memory_order_relaxed);
  for (unsigned spins = 0; k - emptied_.load(std::memory_order_acquire) >= SLOTS; pause_in_wait(spins)) {
    if (given_up()) return nullptr;
  }
  return given_up() ? nullptr : buffer(k);
}

void BytePipe::filled(std::size_t count) {
  const std::uint32_t k = filled_.load(std::memory_order_relaxed);
  sizes_[k % SLOTS] = count;
  filled_.store(k + 1, std::memory_order_release);
}

bool BytePipe::put(const std::uint8_t* data, std::size_t count) {
  std::uint8_t* into = to_fill();
  if (into == nullptr) return false;
  copy_bytes(into, data, count);
  filled(count);
  return true;
}

void BytePipe::close(bool made) {
  made_ = made;
  closed_.store(true, std::memory_order_release);
}

const std::uint8_t* BytePipe::next(std::size_t& count) {
  const std::uint32_t k = emptied_.load(std::memory_order_relaxed);
  for (unsigned spins = 0;; pause_in_wait(spins)) {
    // The pipe closes behind its last buffer: a closed pipe shows them all.
    const bool closed = closed_.load(std::memory_order_acquire);
    if (filled_.load(std::memory_order_acquire) > k) {
      count = sizes_[k % SLOTS];
      return buffer(k);
    }
    if (closed) return nullptr;
  }
}

bool BytePipe::write_to(File& out, std::uint64_t& total) {
  total = 0;
  std::size_t count = 0;
  while (const std::uint8_t* bytes = next(count)) {
    if (!out.write(bytes, count)) return false;
    total += count;
    release();
  }
  return true;
}

void BytePipe::release() { emptied_.store(emptied_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

}  // namespace ixtrove
