// POSIX side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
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
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cp437_table.h"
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
std::size_t directory_reads = 0;

std::string find_ignoring_case(const std::string& directory, std::string_view name) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return {};
  ++directory_reads;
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

std::string folded(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// What a run has learnt of the directories it resolves paths in.
struct PathCache {
  int scopes = 0;
  // Directories on the way to a file: (native path so far, '\0', component)
  // to the name the component resolved to, or none when nothing matched.
  std::map<std::string, std::optional<std::string>> components;
  // The entries of the directories files were looked up in, read once: by
  // their ASCII-folded name, the names that fold to it. Absent for a
  // directory that cannot be read.
  using Listing = std::map<std::string, std::set<std::string>>;
  std::map<std::string, std::optional<Listing>> listings;
};

PathCache& path_cache() {
  static PathCache cache;
  return cache;
}

// One key per directory however its path is spelt: no doubled or trailing
// slashes, "." for the current one.
std::string directory_key(std::string_view directory) {
  std::string key;
  for (char c : directory) {
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key += c;
  }
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  if (key.empty() || key == "./") key = ".";
  return key;
}

std::optional<PathCache::Listing> read_listing(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::nullopt;
  ++directory_reads;
  PathCache::Listing listing;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    listing[folded(name)].insert(std::string(name));
  }
  ::closedir(dir);
  return listing;
}

const std::optional<PathCache::Listing>& listing_of(const std::string& directory) {
  std::string key = directory_key(directory);
  auto& listings = path_cache().listings;
  auto found = listings.find(key);
  if (found == listings.end()) found = listings.emplace(key, read_listing(key)).first;
  return found->second;
}

// The name `name` takes in `directory`: its own when an entry has it, else
// the lowest entry that matches it case-insensitively, else itself. A
// directory that cannot be read is asked name by name, as without a cache.
std::string cached_match(const std::string& directory, const std::string& name) {
  const std::optional<PathCache::Listing>& listing = listing_of(directory);
  if (!listing) {
    if (exists_native(directory_key(directory) + "/" + name)) return name;
    std::string match = find_ignoring_case(directory, name);
    return match.empty() ? name : match;
  }
  auto matches = listing->find(folded(name));
  if (matches == listing->end() || matches->second.count(name) != 0) return name;
  return *matches->second.begin();
}

// Splits a native path into its directory's key and its last component.
std::pair<std::string, std::string> split_native(std::string_view native) {
  std::size_t slash = native.find_last_of('/');
  if (slash == std::string_view::npos) return {".", std::string(native)};
  return {directory_key(native.substr(0, slash + 1)), std::string(native.substr(slash + 1))};
}

// The cached listing of the directory holding `native`, when there is one.
PathCache::Listing* cached_listing_for(std::string_view native, std::string& name) {
  if (path_cache().scopes == 0) return nullptr;
  auto [key, last] = split_native(native);
  name = std::move(last);
  auto found = path_cache().listings.find(key);
  if (found == path_cache().listings.end() || !found->second) return nullptr;
  return &*found->second;
}

mode_t mode_of(const std::string& path, bool* ok) {
  struct stat info;
  *ok = ::stat(path.c_str(), &info) == 0;
  return *ok ? info.st_mode : 0;
}

// A directory made or removed by the run is resolved afresh the next time
// a path goes through it.
void forget_component(std::string_view native) {
  PathCache& cache = path_cache();
  if (cache.scopes == 0 || cache.components.empty()) return;
  auto [key, name] = split_native(native);
  const std::string folded_name = folded(name);
  for (auto it = cache.components.begin(); it != cache.components.end();) {
    const std::size_t nul = it->first.find('\0');
    const std::string directory = it->first.substr(0, nul);
    const bool same = directory_key(directory.empty() ? "." : directory) == key &&
                      folded(std::string_view(it->first).substr(nul + 1)) == folded_name;
    it = same ? cache.components.erase(it) : std::next(it);
  }
}

// Whether the run's cached entries of the directory holding `native` say
// that nothing has its name: then no system call needs to ask.
bool known_missing(std::string_view native) {
  std::string name;
  const PathCache::Listing* listing = cached_listing_for(native, name);
  if (listing == nullptr) return false;
  auto matches = listing->find(folded(name));
  return matches == listing->end() || matches->second.count(name) == 0;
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

  PathCache& cache = path_cache();
  const bool cached = cache.scopes != 0;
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
    if (!resolvable) {
      result += name;
      continue;
    }
    if (cached) {
      const std::string directory = result.empty() ? std::string(".") : result;
      if (i + 1 == parts.size()) {
        // The file itself: looked up in its directory's entries, read once.
        name = cached_match(directory, name);
      } else {
        // A directory on the way: resolved once per run.
        std::string key = result + '\0' + name;
        auto known = cache.components.find(key);
        if (known == cache.components.end()) {
          std::optional<std::string> resolved = name;
          if (!exists_native(result + name)) {
            std::string match = cached_match(directory, name);
            resolved = exists_native(result + match) ? std::optional<std::string>(match) : std::nullopt;
          }
          known = cache.components.emplace(key, resolved).first;
        }
        if (known->second) {
          name = *known->second;
        } else {
          resolvable = false;  // nothing below a missing directory can match
        }
      }
    } else if (!exists_native(result + name)) {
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

std::string native_file_name(std::string_view dos_name) { return std::string(dos_name); }

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::FILE* open_native_stream(std::string_view native_file_path, const char* mode) {
  return std::fopen(std::string(native_file_path).c_str(), mode);
}

PathCacheScope::PathCacheScope() { ++path_cache().scopes; }

PathCacheScope::~PathCacheScope() {
  PathCache& cache = path_cache();
  if (--cache.scopes == 0) {
    cache.components.clear();
    cache.listings.clear();
  }
}

void note_file_created(std::string_view native) {
  forget_component(native);
  std::string name;
  if (PathCache::Listing* listing = cached_listing_for(native, name)) (*listing)[folded(name)].insert(name);
}

void note_file_removed(std::string_view native) {
  forget_component(native);
  std::string name;
  PathCache::Listing* listing = cached_listing_for(native, name);
  if (listing == nullptr) return;
  auto matches = listing->find(folded(name));
  if (matches == listing->end()) return;
  matches->second.erase(name);
  if (matches->second.empty()) listing->erase(matches);
}

std::size_t case_match_directory_reads() { return directory_reads; }

bool path_exists(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  return !known_missing(path) && ::access(path.c_str(), F_OK) == 0;
}

bool is_read_only(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  if (known_missing(path)) return false;
  bool ok = false;
  mode_t mode = mode_of(path, &ok);
  return ok && (mode & S_IWUSR) == 0;
}

bool make_writable(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  if (known_missing(path)) return false;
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

bool remove_file(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  if (::unlink(path.c_str()) != 0) return false;
  note_file_removed(path);
  return true;
}

bool replace_file(std::string_view from_dos_path, std::string_view to_dos_path) {
  if (fault_strikes()) return false;
  std::string from = native_path(from_dos_path);
  std::string to = native_path(to_dos_path);
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  note_file_removed(from);
  note_file_created(to);
  return true;
}

bool sync_file(std::FILE* file) {
  if (file == nullptr || fault_strikes() || std::fflush(file) != 0) return false;
  int fd = ::fileno(file);
  if (fd < 0) return false;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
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

std::FILE* create_new_native_file(std::string_view native_file_path) {
  int fd;
  do {
    fd = ::open(std::string(native_file_path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  note_file_created(native_file_path);
  std::FILE* file = ::fdopen(fd, "wb+");
  if (file == nullptr) ::close(fd);
  return file;
}

bool native_entry_exists(std::string_view native_path) {
  return !known_missing(native_path) && exists_native(std::string(native_path));
}

std::string native_stored_name(std::string_view native_path) { return std::string(native_path); }

bool native_is_directory(std::string_view native_path) {
  if (known_missing(native_path)) return false;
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
  if (::mkdir(path.c_str(), 0777) == 0) {
    note_file_created(path);
    return true;
  }
  struct stat info;
  return errno == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool remove_native_directory(std::string_view native_directory_path) {
  if (::rmdir(std::string(native_directory_path).c_str()) != 0) return false;
  note_file_removed(native_directory_path);
  return true;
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
  // The directory as typed first: asking native_path would read its parent
  // for case matching.
  std::string path(dos_directory);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) path = "/";
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    path = native_path(dos_directory);
    fd = ::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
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
  if (::rename(std::string(from_native_path).c_str(), std::string(to_native_path).c_str()) != 0) return false;
  note_file_removed(from_native_path);
  note_file_created(to_native_path);
  return true;
}

bool remove_native_file(std::string_view native_file_path) {
  if (::unlink(std::string(native_file_path).c_str()) != 0) return false;
  note_file_removed(native_file_path);
  return true;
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

// The table comes from the C library's iconv when the installer is built
// (make_cp437_table.cc says why); bytes below 0x80, control bytes among them,
// go through as they are.
bool cp437_to_utf8(std::string_view text, std::string& utf8) {
  utf8.clear();
  utf8.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      utf8.append(CP437_HIGH_UTF8[byte - 0x80]);
    }
  }
  return true;
}

bool write_console_cp437(std::string_view) { return false; }

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool console_owned_alone() { return false; }

void wait_for_key() {}

}  // namespace ixtrove
