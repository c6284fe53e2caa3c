// POSIX side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

bool exists_native(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The entry of `directory` whose name matches `name` case-insensitively; the
// lowest in byte order when several do, so the choice does not depend on the
// order in which the directory lists them. Empty when none matches.
std::string find_ignoring_case(const std::string& directory, std::string_view name) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return {};
  std::string best;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (same_ignoring_case(candidate, name) && (best.empty() || candidate < best)) {
      best = std::string(candidate);
    }
  }
  ::closedir(dir);
  return best;
}

mode_t mode_of(const std::string& path, bool* ok) {
  struct stat info;
  *ok = ::stat(path.c_str(), &info) == 0;
  return *ok ? info.st_mode : 0;
}

}  // namespace

std::string native_path(std::string_view dos_path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : dos_path) {
    if (c == '\\' || c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);

  // parts[0] is empty for a path that starts at the root.
  std::string result;
  bool resolvable = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string name = parts[i];
    if (i > 0) result += '/';
    if (name.empty() || name == "." || name == "..") {
      result += name;
      continue;
    }
    if (resolvable && !exists_native(result + name)) {
      std::string directory = result.empty() ? std::string(".") : result;
      std::string match = find_ignoring_case(directory, name);
      if (!match.empty()) {
        name = match;
      } else {
        resolvable = false;  // nothing below a missing directory can match
      }
    }
    result += name;
  }
  return result;
}

bool path_exists(std::string_view dos_path) { return ::access(native_path(dos_path).c_str(), F_OK) == 0; }

bool is_read_only(std::string_view dos_path) {
  bool ok = false;
  mode_t mode = mode_of(native_path(dos_path), &ok);
  return ok && (mode & S_IWUSR) == 0;
}

bool make_writable(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  bool ok = false;
  mode_t mode = mode_of(path, &ok);
  if (!ok) return false;
  if ((mode & S_IWUSR) != 0) return true;
  return ::chmod(path.c_str(), (mode & 07777) | S_IWUSR) == 0;
}

bool make_read_only(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  bool ok = false;
  mode_t mode = mode_of(path, &ok);
  if (!ok) return false;
  return ::chmod(path.c_str(), (mode & 07777) & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool remove_file(std::string_view dos_path) { return ::unlink(native_path(dos_path).c_str()) == 0; }

bool replace_file(std::string_view from_dos_path, std::string_view to_dos_path) {
  if (fault_strikes()) return false;
  return ::rename(native_path(from_dos_path).c_str(), native_path(to_dos_path).c_str()) == 0;
}

bool resize_file(std::FILE* file, std::uint32_t length) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  int fd = ::fileno(file);
  if (fd < 0) return false;
  int result;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

namespace {

int file_descriptor(std::FILE* file) { return file == nullptr ? -1 : ::fileno(file); }

}  // namespace

bool read_file_at(std::FILE* file, std::uint64_t offset, void* data, std::size_t size) {
  int fd = file_descriptor(file);
  if (fd < 0) return false;
  auto* bytes = static_cast<char*>(data);
  while (size != 0) {
    ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool write_file_at(std::FILE* file, std::uint64_t offset, const void* data, std::size_t size) {
  int fd = file_descriptor(file);
  if (fd < 0) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size != 0) {
    ssize_t put = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

bool sync_open_file(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  int fd = file_descriptor(file);
  return fd >= 0 && ::fsync(fd) == 0;
}

std::FILE* create_new_native_file(std::string_view native_file_path) {
  int fd = ::open(std::string(native_file_path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb+");
  if (file == nullptr) ::close(fd);
  return file;
}

bool native_entry_exists(std::string_view native_path) { return exists_native(std::string(native_path)); }

bool native_is_directory(std::string_view native_path) {
  struct stat info;
  return ::lstat(std::string(native_path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool sync_native_file(std::string_view native_file_path) {
  int fd = ::open(std::string(native_file_path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = !fault_strikes() && ::fsync(fd) == 0;
  bool closed = !fault_strikes();
  return (::close(fd) == 0) && synced && closed;
}

bool sync_native_directory(std::string_view native_directory_path) {
  std::string path(native_directory_path);
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = !fault_strikes() && ::fsync(fd) == 0;
  return (::close(fd) == 0) && synced;
}

bool make_native_directory(std::string_view native_directory_path) {
  std::string path(native_directory_path);
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  struct stat info;
  return errno == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool remove_native_directory(std::string_view native_directory_path) {
  return ::rmdir(std::string(native_directory_path).c_str()) == 0;
}

std::vector<std::string> native_directory_names(std::string_view native_directory_path) {
  std::vector<std::string> names;
  std::string path(native_directory_path);
  DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

DirectoryLock::~DirectoryLock() { release(); }

bool DirectoryLock::take(std::string_view dos_directory, std::string_view) {
  release();
  std::string path = native_path(dos_directory);
  int fd = ::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

void DirectoryLock::release() {
  if (handle_ < 0) return;
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool replace_native_file(std::string_view from_native_path, std::string_view to_native_path) {
  if (fault_strikes()) return false;
  return ::rename(std::string(from_native_path).c_str(), std::string(to_native_path).c_str()) == 0;
}

bool remove_native_file(std::string_view native_file_path) {
  return ::unlink(std::string(native_file_path).c_str()) == 0;
}

bool make_native_directories(std::string_view native_directory_path) {
  std::string path(native_directory_path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_native_directories(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

bool make_executable(std::string_view native_file_path) {
  std::string path(native_file_path);
  bool ok = false;
  mode_t mode = mode_of(path, &ok);
  if (!ok) return false;
  mode_t run = S_IXUSR;
  if (mode & S_IRGRP) run |= S_IXGRP;
  if (mode & S_IROTH) run |= S_IXOTH;
  return ::chmod(path.c_str(), (mode & 07777) | run) == 0;
}

std::string running_executable_path() {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace ixtrove
