// POSIX side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
  return ::rename(native_path(from_dos_path).c_str(), native_path(to_dos_path).c_str()) == 0;
}

std::FILE* create_new_file(std::string_view dos_path) {
  int fd;
  do {
    fd = ::open(native_path(dos_path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

bool sync_file(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  int fd = ::fileno(file);
  if (fd < 0) return false;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool sync_directory_of(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  std::size_t slash = path.find_last_of('/');
  std::string directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  ::close(fd);
  return result == 0;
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

bool replace_native_file(std::string_view from_native_path, std::string_view to_native_path) {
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

std::string environment_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? std::string(value) : std::string();
}

TerminalCharset terminal_charset() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = ::nl_langinfo(CODESET);
    utf8 = codeset != nullptr && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8 ? TERMINAL_CHARSET_UTF8 : TERMINAL_CHARSET_AS_IS;
}

bool cp437_to_utf8(std::string_view text, std::string& utf8) {
  utf8.clear();
  const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);
  iconv_t converter = ::iconv_open("UTF-8", "IBM437");
  if (converter == no_converter) converter = ::iconv_open("UTF-8", "CP437");
  if (converter == no_converter) return false;
  std::string in(text);
  char* in_next = in.data();
  std::size_t in_left = in.size();
  char buffer[1024];
  while (in_left > 0) {
    char* out_next = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t result = ::iconv(converter, &in_next, &in_left, &out_next, &out_left);
    utf8.append(buffer, static_cast<std::size_t>(out_next - buffer));
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG && in_left > 0) {
      // Every byte has a character in code page 437; should a converter
      // lack one, that byte goes through as it stands.
      utf8.push_back(*in_next);
      ++in_next;
      --in_left;
    }
  }
  ::iconv_close(converter);
  return true;
}

bool write_console_cp437(std::string_view) { return false; }

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool console_owned_alone() { return false; }

void wait_for_key() {}

}  // namespace ixtrove
