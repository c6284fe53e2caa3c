// In-place writes at absolute offsets of one open game file, held by the
// write path until the worker commits them. Once the step's flag is false
// (a part of the step failed), every later operation of that step is left
// out, in this file and in any other file that shares the same flag.
#ifndef IXTROVE_GAME_PATCH_WRITER_H_
#define IXTROVE_GAME_PATCH_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"
#include "journal/write_path.h"

namespace ixtrove {

class PatchWriter {
 public:
  // `file` may be null: then every write is left out (a save file that is not
  // patched) and `ok` is not touched.
  PatchWriter(PlacedWrites* file, bool& ok) : file_(file), ok_(ok) {}

  void put(std::uint32_t offset, const std::uint8_t* data, std::size_t size) {
    if (!ready()) return;
    file_->put(offset, data, size);
  }
  void put_byte(std::uint32_t offset, std::uint8_t value) { put(offset, &value, 1); }
  void put_le16(std::uint32_t offset, std::uint16_t value) {
    std::uint8_t bytes[2];
    store_le16(bytes, value);
    put(offset, bytes, sizeof bytes);
  }
  void put_le32(std::uint32_t offset, std::uint32_t value) {
    std::uint8_t bytes[4];
    store_le32(bytes, value);
    put(offset, bytes, sizeof bytes);
  }

 private:
  bool ready() const { return file_ != nullptr && ok_; }

  PlacedWrites* file_;
  bool& ok_;
};

}  // namespace ixtrove

#endif  // IXTROVE_GAME_PATCH_WRITER_H_
