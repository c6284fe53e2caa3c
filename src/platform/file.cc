#include "platform/file.h"

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/power_loss.h"

namespace ixtrove {

File File::open(std::string_view dos_path, const char* mode, bool buffered) {
  return open_native(native_path(dos_path), mode, buffered);
}

File File::open_native(std::string_view native, const char* mode, bool buffered) {
  std::string binary_mode(mode);
  // The 'b' may stand last: "r+" becomes "r+b", which stdio takes as "rb+".
  if (binary_mode.find('b') == std::string::npos) binary_mode += 'b';
  std::FILE* file = open_native_stream(native, binary_mode.c_str());
  // setvbuf has to come before any other operation on the stream.
  if (file != nullptr && !buffered) std::setvbuf(file, nullptr, _IONBF, 0);
  return File(file);
}

File File::create_new_native(std::string_view native, bool buffered) {
  std::FILE* file = create_new_native_file(native);
  if (file != nullptr && !buffered) std::setvbuf(file, nullptr, _IONBF, 0);
  return File(file);
}

File File::adopt(std::FILE* stream, bool buffered) {
  if (stream != nullptr && !buffered) std::setvbuf(stream, nullptr, _IONBF, 0);
  return File(stream);
}

File File::failed(Status why) {
  File made;
  made.open_operation_ = why.operation;
  made.open_error_ = why.error;
  return made;
}

Status File::open_status() const {
  if (file_ != nullptr || open_operation_ == Operation::NONE) return {};
  return failure(open_operation_, open_error_);
}

File::File(File&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      watch_(std::exchange(other.watch_, nullptr)),
      sync_on_close_(std::exchange(other.sync_on_close_, false)),
      open_error_(std::exchange(other.open_error_, 0)),
      open_operation_(std::exchange(other.open_operation_, Operation::NONE)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    file_ = std::exchange(other.file_, nullptr);
    watch_ = std::exchange(other.watch_, nullptr);
    sync_on_close_ = std::exchange(other.sync_on_close_, false);
    open_error_ = std::exchange(other.open_error_, 0);
    open_operation_ = std::exchange(other.open_operation_, Operation::NONE);
  }
  return *this;
}

void File::watch(WriteWatch* watch, bool sync_on_close) {
  watch_ = watch;
  sync_on_close_ = sync_on_close;
}

void File::lose_watch() {
  if (watch_) watch_->lost();
}

// The result of close is dropped here; a caller that must know whether the data got out calls
// close itself.
File::~File() { close(); }

std::size_t File::read(void* buffer, std::size_t size) {
  if (file_ == nullptr || size == 0) return 0;
  // A read moves the position the next write starts from.
  lose_watch();
  return std::fread(buffer, 1, size, file_);
}

Status File::read_exact(void* buffer, std::size_t size) {
  if (file_ == nullptr) return failure(Operation::READ, EBADF);
  if (size == 0) return {};
  lose_watch();
  const std::size_t got = std::fread(buffer, 1, size, file_);
  if (got == size) return {};
  // A read that stops at the end of the file is no system error.
  return failure(Operation::READ, std::ferror(file_) != 0 ? (errno != 0 ? errno : EIO) : 0);
}

Status File::write(const void* buffer, std::size_t size) {
  if (file_ == nullptr) return failure(Operation::WRITE, EBADF);
  if (size == 0) return {};
#ifndef _WIN32
  // Before the call counts: a power cut there finds the durable bytes kept.
  power_loss_file_changing(::fileno(file_));
#endif
  if (fault_strikes() || std::fwrite(buffer, 1, size, file_) != size) {
    lose_watch();
    return system_failure(Operation::WRITE);
  }
  if (watch_) watch_->wrote(buffer, size);
  return {};
}

namespace {
Status seek_to(std::FILE* file, std::int64_t offset, int whence) {
  if (file == nullptr) return failure(Operation::SEEK, EBADF);
  if (offset > LONG_MAX || offset < LONG_MIN) return failure(Operation::SEEK, EINVAL);
  if (std::fseek(file, static_cast<long>(offset), whence) != 0) return system_failure(Operation::SEEK);
  return {};
}
}  // namespace

Status File::seek(std::int64_t offset) {
  lose_watch();
  if (offset < 0) return failure(Operation::SEEK, EINVAL);
  return seek_to(file_, offset, SEEK_SET);
}
Status File::seek_from_end(std::int64_t offset) {
  lose_watch();
  return seek_to(file_, offset, SEEK_END);
}
std::int64_t File::tell() {
  if (file_ == nullptr) return -1;
  return std::ftell(file_);
}

std::int64_t File::size() {
  // The position is kept: a watch still follows the writes.
  std::int64_t here = tell();
  // Uses seek_to and not seek, which would report the watch as lost. fseek also writes out
  // buffered bytes, so they count in the length.
  if (here < 0 || !seek_to(file_, 0, SEEK_END)) return -1;
  std::int64_t end = tell();
  if (!seek_to(file_, here, SEEK_SET)) return -1;
  return end;
}

Status File::resize(std::uint32_t length) {
  lose_watch();
  if (file_ == nullptr) return failure(Operation::RESIZE, EBADF);
  if (fault_strikes() || !resize_file(file_, length)) return system_failure(Operation::RESIZE);
  return {};
}

Status File::flush() {
  if (file_ == nullptr) return failure(Operation::WRITE, EBADF);
  if (std::fflush(file_) != 0) return system_failure(Operation::WRITE);
  return {};
}

Status File::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
  if (file_ == nullptr) return failure(Operation::READ, EBADF);
  // A range past the end of the file leaves errno 0: no system error.
  errno = 0;
  if (!read_file_at(file_, offset, buffer, size)) return failure(Operation::READ, errno);
  return {};
}

Status File::write_at(std::uint64_t offset, const void* buffer, std::size_t size) {
  if (file_ == nullptr) return failure(Operation::WRITE, EBADF);
  if (size == 0) return {};
  lose_watch();
  if (fault_strikes() || !write_file_at(file_, offset, buffer, size)) return system_failure(Operation::WRITE);
  return {};
}

Status File::sync() {
  if (file_ == nullptr) return failure(Operation::SYNC, EBADF);
  if (!sync_file(file_)) return system_failure(Operation::SYNC);
  if (watch_) watch_->synced();
  return {};
}

Status File::close() {
  if (file_ == nullptr) return {};
  // A close that fails still lets go of the file (and a sync that fails
  // fails the close, with the sync's reason).
  Status status;
  if (sync_on_close_) status = sync();
  if (fault_strikes()) {
    if (status) status = system_failure(Operation::CLOSE);
    std::fclose(file_);
  } else if (std::fclose(file_) != 0 && status) {
    status = system_failure(Operation::CLOSE);
  }
  file_ = nullptr;
  watch_ = nullptr;
  sync_on_close_ = false;
  return status;
}

}  // namespace ixtrove
