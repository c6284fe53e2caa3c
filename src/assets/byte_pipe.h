// Bytes on their way from a helper thread that makes them (a jam expanded
// and scrambled, a catalogue laid out from its pieces) to the thread that
// writes them to the game tree: a ring of buffers, each filled once and
// written once. The helper closes the pipe when it is done, with whether it
// made everything; it gives up as soon as the writer has let go of what the
// pipe carries (a write failed, an install ended early): the writer's count
// of pieces let go passes the pipe's own number.
#ifndef IXTROVE_ASSETS_BYTE_PIPE_H_
#define IXTROVE_ASSETS_BYTE_PIPE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace ixtrove {

class BytePipe {
 public:
  static constexpr std::uint32_t SLOTS = 4;

  // A ring of SLOTS buffers of `buffer_size` bytes each, each on a page of
  // its own start.
  explicit BytePipe(std::size_t buffer_size);

  std::size_t buffer_size() const { return buffer_size_; }

  // Ready for the piece numbered `number`, given up once `let_go` passes it.
  void reset(std::uint32_t number, const std::atomic<std::uint32_t>& let_go);

  // The helper's side. The next free buffer, to be filled and passed on with
  // filled(); null once the piece is given up.
  std::uint8_t* to_fill();
  void filled(std::size_t count);
  // `count` bytes (at most buffer_size()) copied into the next free buffer
  // and passed on; false once the piece is given up.
  bool put(const std::uint8_t* data, std::size_t count);
  void close(bool made);

  // The writer's side: writes each buffer to `out` as it fills, until the
  // pipe is closed and every buffer written (true), or a write fails
  // (false); `total` counts the bytes written.
  bool write_to(File& out, std::uint64_t& total);
  // Once closed: whether the helper made everything.
  bool made() const { return made_; }

 private:
  // The next full buffer and its size, or null once the pipe is closed and
  // every buffer taken; then release() when it is written.
  const std::uint8_t* next(std::size_t& count);
  void release();
  bool given_up() const { return let_go_->load() > number_; }
  std::uint8_t* buffer(std::uint32_t k) { return buffers_ + (k % SLOTS) * buffer_size_; }

  const std::size_t buffer_size_;
  std::vector<std::uint8_t> storage_;
  std::uint8_t* buffers_ = nullptr;
  std::size_t sizes_[SLOTS] = {};
  std::atomic<std::uint32_t> filled_{0};
  std::atomic<std::uint32_t> emptied_{0};
  std::atomic<bool> closed_{false};
  bool made_ = false;
  std::uint32_t number_ = 0;
  const std::atomic<std::uint32_t>* let_go_ = nullptr;
};

}  // namespace ixtrove

#endif  // IXTROVE_ASSETS_BYTE_PIPE_H_
