#include "platform/file.h"

#include <climits>
#include <string>
#include <utility>

#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/power_loss.h"

namespace ixtrove {

File File::open(std::string_view dos_path, const char* mode, bool buffered) {
  std::string native = native_path(dos_path);
  File file = open_native(native, mode, buffered);
  // "w" and "a" modes create the file when it is missing.
  std::string_view how(mode);
  if (file && how.find_first_of("wa") != std::string_view::npos) note_file_created(native);
  return file;
}

File File::open_native(std::string_view native, const char* mode, bool buffered) {
  std::string binary_mode(mode);
  if (binary_mode.find('b') == std::string::npos) binary_mode += 'b';
  std::FILE* file = open_native_stream(native, binary_mode.c_str());
  if (file != nullptr && !buffered) std::setvbuf(file, nullptr, _IONBF, 0);
  return File(file);
}

File File::create_new_native(std::string_view native, bool buffered, bool write_through) {
  std::FILE* file = create_new_native_file(native, write_through);
  if (file != nullptr && !buffered) std::setvbuf(file, nullptr, _IONBF, 0);
  File made(file);
  // A buffered stream holds writes back from the system.
  made.writes_through_ = file != nullptr && write_through && !buffered && writes_through_files();
  return made;
}

File File::adopt(std::FILE* stream, bool buffered, bool write_through) {
  if (stream != nullptr && !buffered) std::setvbuf(stream, nullptr, _IONBF, 0);
  File made(stream);
  made.writes_through_ = stream != nullptr && write_through && !buffered;
  return made;
}

File::File(File&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      watch_(std::move(other.watch_)),
      sync_on_close_(std::exchange(other.sync_on_close_, false)),
      writes_through_(std::exchange(other.writes_through_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    file_ = std::exchange(other.file_, nullptr);
    watch_ = std::move(other.watch_);
    sync_on_close_ = std::exchange(other.sync_on_close_, false);
    writes_through_ = std::exchange(other.writes_through_, false);
  }
  return *this;
}

void File::watch(std::shared_ptr<WriteWatch> watch, bool sync_on_close) {
  watch_ = std::move(watch);
  sync_on_close_ = sync_on_close;
}

void File::lose_watch() {
  if (watch_) watch_->lost();
}

File::~File() { close(); }

std::size_t File::read(void* buffer, std::size_t size) {
  if (file_ == nullptr || size == 0) return 0;
  // A read moves the position the next write starts from.
  lose_watch();
  return std::fread(buffer, 1, size, file_);
}

bool File::read_exact(void* buffer, std::size_t size) { return read(buffer, size) == size; }

bool File::write(const void* buffer, std::size_t size) {
  if (file_ == nullptr) return false;
  if (size == 0) return true;
  if (fault_strikes()) {
    lose_watch();
    return false;
  }
#ifndef _WIN32
  power_loss_file_changing(::fileno(file_));
#endif
  if (std::fwrite(buffer, 1, size, file_) != size) {
    lose_watch();
    return false;
  }
#ifndef _WIN32
  if (writes_through_) power_loss_file_written(::fileno(file_));
#endif
  if (watch_) watch_->wrote(buffer, size);
  return true;
}

namespace {
bool seek_to(std::FILE* file, std::int64_t offset, int whence) {
  if (file == nullptr || offset > LONG_MAX || offset < LONG_MIN) return false;
  return std::fseek(file, static_cast<long>(offset), whence) == 0;
}
}  // namespace

bool File::seek(std::int64_t offset) {
  lose_watch();
  return offset >= 0 && seek_to(file_, offset, SEEK_SET);
}
bool File::seek_from_end(std::int64_t offset) {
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
  if (here < 0 || !seek_to(file_, 0, SEEK_END)) return -1;
  std::int64_t end = tell();
  if (!seek_to(file_, here, SEEK_SET)) return -1;
  return end;
}

bool File::resize(std::uint32_t length) {
  lose_watch();
  return file_ != nullptr && !fault_strikes() && resize_file(file_, length);
}

bool File::flush() { return file_ != nullptr && std::fflush(file_) == 0; }

bool File::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
  return file_ != nullptr && read_file_at(file_, offset, buffer, size);
}

bool File::write_at(std::uint64_t offset, const void* buffer, std::size_t size) {
  if (file_ == nullptr) return false;
  if (size == 0) return true;
  lose_watch();
  return !fault_strikes() && write_file_at(file_, offset, buffer, size);
}

bool File::sync() {
  if (file_ == nullptr || !sync_file(file_)) return false;
  if (watch_) watch_->synced();
  return true;
}

bool File::close() {
  if (file_ == nullptr) return true;
  // A close that fails still lets go of the file (and a sync that fails
  // fails the close).
  bool synced = !sync_on_close_ || sync();
  bool refused = fault_strikes();
  bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  watch_.reset();
  sync_on_close_ = false;
  writes_through_ = false;
  return synced && ok && !refused;
}

}  // namespace ixtrove
