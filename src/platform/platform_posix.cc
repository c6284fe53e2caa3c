// POSIX side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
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
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cp437_table.h"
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

PathCacheScope::PathCacheScope() { ++path_cache().scopes; }

PathCacheScope::~PathCacheScope() {
  PathCache& cache = path_cache();
  if (--cache.scopes == 0) {
    cache.components.clear();
    cache.listings.clear();
  }
}

void note_file_created(std::string_view native) {
  std::string name;
  if (PathCache::Listing* listing = cached_listing_for(native, name)) (*listing)[folded(name)].insert(name);
}

void note_file_removed(std::string_view native) {
  std::string name;
  PathCache::Listing* listing = cached_listing_for(native, name);
  if (listing == nullptr) return;
  auto matches = listing->find(folded(name));
  if (matches == listing->end()) return;
  matches->second.erase(name);
  if (matches->second.empty()) listing->erase(matches);
}

std::size_t case_match_directory_reads() { return directory_reads; }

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

bool remove_file(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  if (::unlink(path.c_str()) != 0) return false;
  note_file_removed(path);
  return true;
}

bool replace_file(std::string_view from_dos_path, std::string_view to_dos_path) {
  std::string from = native_path(from_dos_path);
  std::string to = native_path(to_dos_path);
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  note_file_removed(from);
  note_file_created(to);
  return true;
}

std::FILE* create_new_file(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  note_file_created(path);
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
