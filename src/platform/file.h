// One owner for one open file: the file is closed on every way out.
#ifndef IXTROVE_PLATFORM_FILE_H_
#define IXTROVE_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/status.h"

namespace ixtrove {

// Follows what is written to a file through File::write, in order, from
// where the file stood when the watch was set. A positioned write, a seek or
// a resize is told as `lost` (the watch can no longer follow the bytes), a
// sync that put everything written so far on disk as `synced`.
class WriteWatch {
 public:
  virtual ~WriteWatch() = default;
  virtual void wrote(const void* data, std::size_t size) = 0;
  virtual void lost() = 0;
  virtual void synced() = 0;
};

class File {
 public:
  File() = default;
  // Opens a DOS-formed path (converted by native_path) in a binary stdio mode:
  // "rb", "rb+", "wb" and the like. A 'b' is added when the mode lacks one.
  // With `buffered` false the stream has no buffer of its own: every read and
  // write goes straight to the system.
  static File open(std::string_view dos_path, const char* mode, bool buffered = true);
  // Opens a native path as it stands.
  static File open_native(std::string_view native_path, const char* mode, bool buffered = true);
  // A new file for reading and writing ("wb+"): fails when the name is taken
  // by anything, a link included, so it is never opened through a link.
  static File create_new_native(std::string_view native_path, bool buffered = true);
  // Takes over a stream the platform layer opened (Directory): unbuffered
  // when `buffered` is false.
  static File adopt(std::FILE* stream, bool buffered);
  // A closed File that tells why it could not be opened (open_status).
  static File failed(Status why);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return file_ != nullptr; }
  // Whether every write is on disk once it returns (no sync needed after it).
  explicit operator bool() const { return is_open(); }
  std::FILE* get() const { return file_; }
  // Why a File from open, create or Directory is not open; a success when it
  // is (or was closed).
  Status open_status() const;

  // Number of bytes actually read (fewer at the end of the file or on error).
  std::size_t read(void* buffer, std::size_t size);
  // A success when all `size` bytes were read (error 0: the file ended).
  Status read_exact(void* buffer, std::size_t size);
  // A success when all `size` bytes were written.
  Status write(const void* buffer, std::size_t size);
  Status write_byte(std::uint8_t value) { return write(&value, 1); }

  // Absolute seek from the start of the file.
  Status seek(std::int64_t offset);
  Status seek_from_end(std::int64_t offset);
  // Current position, -1 on error.
  std::int64_t tell();
  // Length of the file, -1 on error; the position is kept.
  std::int64_t size();

  Status resize(std::uint32_t length);
  Status flush();
  // Positioned reads and writes of whole ranges, for files opened without a
  // buffer; the stream's position is not used.
  Status read_at(std::uint64_t offset, void* buffer, std::size_t size);
  Status write_at(std::uint64_t offset, const void* buffer, std::size_t size);
  // Flushes and has the system put the data on disk.
  Status sync();
  // Closes the file; a failure when the close (and its final flush) failed.
  Status close();

  // Has `watch` follow the writes from here on (until the file is closed;
  // the watch must outlive that); with `sync_on_close` the close syncs the
  // file first (and fails when the sync fails).
  void watch(WriteWatch* watch, bool sync_on_close);

 private:
  explicit File(std::FILE* file) : file_(file) {}
  void lose_watch();
  std::FILE* file_ = nullptr;
  WriteWatch* watch_ = nullptr;
  bool sync_on_close_ = false;
  int open_error_ = 0;  // a File that failed to open: the system's error number
  Operation open_operation_ = Operation::NONE;
};

}  // namespace ixtrove

#endif  // IXTROVE_PLATFORM_FILE_H_
