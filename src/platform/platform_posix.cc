// POSIX side of the platform layer.
#include <dirent.h>
#if defined(__linux__)
#endif
#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/directory.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/power_loss.h"

namespace ixtrove {

namespace {

// A path as the NUL-terminated text a system call takes, copied without an
// allocation at the usual lengths.
class SystemPath {
 public:
  // A path of up to 511 bytes fits `small_` with its terminator; from 512 bytes on `large_` holds
  // it. Only the view's size decides what is copied, so the view need not end in a NUL itself.
  explicit SystemPath(std::string_view path) {
    if (path.size() < sizeof(small_)) {
      std::memcpy(small_, path.data(), path.size());
      small_[path.size()] = '\0';
      text_ = small_;
    } else {
      large_.assign(path);
      text_ = large_.c_str();
    }
  }
  // `text_` points into the object's own storage, so a member-wise copy would go on pointing at
  // the source's bytes and dangle once the source is gone.
  SystemPath(const SystemPath&) = delete;
  SystemPath& operator=(const SystemPath&) = delete;
  const char* c_str() const { return text_; }

 private:
  char small_[512];
  std::string large_;
  const char* text_;
};

// lstat looks at the entry itself, so a dangling link counts as existing and native_path keeps its
// exact name instead of searching for another spelling.
bool exists_native(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Folds A to Z only, without asking the locale: bytes above 0x7F must be equal as they stand. 'W'
// against 'w' gives 'W' - 'A' + 'a' = 'w', a match.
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
  // A directory that cannot be read looks the same to the caller as one without a match: the name
  // then stays as it was typed.
  if (dir == nullptr) return {};
  std::string best;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (same_ignoring_case(candidate, name) && (best.empty() || candidate < best)) {
      // Copied because `candidate` only views the directory entry, which the next readdir may
      // overwrite. With "GP2.EXE" and "gp2.exe" both present, "GP2.EXE" wins, since 'G' (0x47)
      // sorts below 'g' (0x67).
      best = std::string(candidate);
    }
  }
  ::closedir(dir);
  return best;
}

// Follows links, unlike entry_kind: the mode is that of a link's target. A mode of 0 alone does
// not tell a failure, so callers look at `ok`.
mode_t mode_of(const std::string& path, bool* ok) {
  struct stat info;
  *ok = ::stat(path.c_str(), &info) == 0;
  return *ok ? info.st_mode : 0;
}

// The kind of entry at `native` (S_IFMT bits of lstat), 0 when there is none.
mode_t entry_kind(std::string_view native) {
  struct stat info;
  return ::lstat(SystemPath(native).c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

}  // namespace

// Builds the result from left to right, looking up each component below the part already resolved.
// For "GAMEJAMS\\WILLIAMS.JAM" with gamejams/williams.jam on disk, "GAMEJAMS" is missing, "." is
// listed and gives "gamejams"; then "gamejams/WILLIAMS.JAM" is missing, and listing "gamejams/"
// gives "williams.jam".
std::string native_path(std::string_view dos_path) {
  std::string result;
  // The first component is empty for a path that starts at the root.
  bool resolvable = true;
  std::size_t begin = 0;
  for (bool first = true;; first = false) {
    const std::size_t separator = dos_path.find_first_of("\\/", begin);
    const bool last = separator == std::string_view::npos;
    const std::string_view name = dos_path.substr(begin, last ? std::string_view::npos : separator - begin);
    // For the last component `separator` is npos and this wraps to 0, which does no harm: the loop
    // breaks before `begin` is used again.
    begin = separator + 1;
    // The slash goes in front of every component but the first, so a leading backslash (an empty
    // first component) yields an absolute path and a trailing one stays as a trailing '/'.
    if (!first) result += '/';
    if (name.empty() || name == "." || name == ".." || !resolvable) {
      result += name;
      if (last) break;
      continue;
    }
    std::string match;
    // An exact name always wins, and then the directory is not read at all. From the second
    // component on `result` already ends in '/', so the name can be appended directly.
    if (!exists_native(result + std::string(name))) {
      match = find_ignoring_case(result.empty() ? std::string(".") : result, name);
      if (match.empty()) resolvable = false;  // nothing below a missing directory can match
    }
    result += match.empty() ? name : std::string_view(match);
    if (last) break;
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

bool path_exists(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  // access follows links, so a dangling link is reported as absent here, although native_path
  // found its name.
  return ::access(path.c_str(), F_OK) == 0;
}

bool is_read_only(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  bool ok = false;
  mode_t mode = mode_of(path, &ok);
  // A file that cannot be looked at gives false, the same answer as a writable one.
  return ok && (mode & S_IWUSR) == 0;
}

bool make_writable(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return false;
  // A link is not followed: its target may lie anywhere.
  if (S_ISLNK(info.st_mode)) return false;
  const mode_t mode = info.st_mode;
  if ((mode & S_IWUSR) != 0) return true;
  // The mask drops the file type bits that lstat delivers along with the permissions and keeps
  // set-id and sticky bits: 0100444 becomes 0444, and with the owner's write bit 0644.
  return ::chmod(path.c_str(), (mode & 07777) | S_IWUSR) == 0;
}

bool make_read_only(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  bool ok = false;
  mode_t mode = mode_of(path, &ok);
  if (!ok) return false;
  // Takes the write bit from owner, group and others alike: 0100664 is masked to 0664 and ends as
  // 0444.
  return ::chmod(path.c_str(), (mode & 07777) & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool remove_file(std::string_view dos_path) {
  std::string path = native_path(dos_path);
  // The power_loss_..._changing calls come before the system call, while the old entry is still in
  // place. The flag is true where an existing entry may go away (remove, rename) and false where
  // the name is meant to be new.
  power_loss_path_changing(path.c_str(), true);
  return ::unlink(path.c_str()) == 0;
}

bool replace_file(std::string_view from_dos_path, std::string_view to_dos_path) {
  if (fault_strikes()) return false;
  std::string from = native_path(from_dos_path);
  std::string to = native_path(to_dos_path);
  power_loss_path_changing(from.c_str(), true);
  power_loss_path_changing(to.c_str(), true);
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool sync_file(std::FILE* file) {
  // The flush has to come first: fsync covers only what the kernel already has, not bytes still in
  // the stream's buffer.
  if (file == nullptr || fault_strikes() || std::fflush(file) != 0) return false;
  int fd = ::fileno(file);
  if (fd < 0) return false;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  // Told only after a sync that succeeded; a failed one must not count the data as being on disk.
  if (result == 0) power_loss_file_synced(fd);
  return result == 0;
}

bool resize_file(std::FILE* file, std::uint32_t length) {
  // Bytes left in the stream's buffer would otherwise be written after the length was set, and
  // could make a file that was just cut grow again.
  if (file == nullptr || std::fflush(file) != 0) return false;
  int fd = ::fileno(file);
  if (fd < 0) return false;
  power_loss_file_changing(fd);
  int result;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

namespace {

// Folds a null stream into the same -1 as a stream without a descriptor, so the callers need a
// single check.
int file_descriptor(std::FILE* file) { return file == nullptr ? -1 : ::fileno(file); }

}  // namespace

bool read_file_at(std::FILE* file, std::uint64_t offset, void* data, std::size_t size) {
  int fd = file_descriptor(file);
  if (fd < 0) return false;
  auto* bytes = static_cast<char*>(data);
  // pread may deliver less than asked, so the loop moves on by what came. A size of 0 succeeds
  // without a system call.
  while (size != 0) {
    ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // 0 means the end of the file, so a range that reaches past it fails: 10 bytes asked at offset
    // 95 of a 100-byte file bring 5, then 0, and the result is false with those 5 bytes already in
    // the buffer.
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
  power_loss_file_changing(fd);
  while (size != 0) {
    ssize_t put = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    // A write that moves nothing ends the loop as a failure instead of being repeated forever.
    // Bytes put before the failure stay in the file, so false does not mean that the range is
    // unchanged.
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

std::FILE* create_new_native_file(std::string_view native_file_path) {
  const SystemPath path(native_file_path);
  power_loss_path_changing(path.c_str(), false);
  // "x" is O_EXCL, which refuses any entry of that name, a link (dangling or
  // not) included, so nothing is opened through a link; "e" is O_CLOEXEC.
  // Opened straight as a stream: no descriptor to hand over.
  std::FILE* file;
  do {
    // Cleared so that an EINTR left over from an earlier call cannot start another round when
    // fopen fails without setting errno.
    errno = 0;
    file = std::fopen(path.c_str(), "wb+xe");
  } while (file == nullptr && errno == EINTR);
  if (file == nullptr) return nullptr;
  power_loss_file_created(::fileno(file));
  return file;
}

bool native_entry_exists(std::string_view native_path) { return entry_kind(native_path) != 0; }

std::string native_stored_name(std::string_view native_path) { return std::string(native_path); }

// The entry is not followed, so a link that points to a directory gives false.
bool native_is_directory(std::string_view native_path) { return S_ISDIR(entry_kind(native_path)); }

bool sync_native_file(std::string_view native_file_path) {
  // Reading access is enough for fsync, so a read-only file can be synced too. O_NOFOLLOW makes
  // the open fail when the last component is a link.
  int fd = ::open(std::string(native_file_path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = !fault_strikes() && ::fsync(fd) == 0;
  if (synced) power_loss_file_synced(fd);
  // The fault switch is asked a second time, for the close as a step of its own, even when the
  // sync failed. The real close stands first in the expression below, so the descriptor is
  // released whatever the two flags say.
  bool closed = !fault_strikes();
  return (::close(fd) == 0) && synced && closed;
}

bool sync_native_directory(std::string_view native_directory_path) {
  const std::string_view path = native_directory_path.empty() ? std::string_view(".") : native_directory_path;
  int fd = ::open(SystemPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = !fault_strikes() && ::fsync(fd) == 0;
  if (synced) power_loss_directory_synced(fd);
  // The close is evaluated first; with `synced` in front, a failed sync would skip it and leak the
  // descriptor.
  return (::close(fd) == 0) && synced;
}

bool make_native_directory(std::string_view native_directory_path) {
  std::string path(native_directory_path);
  power_loss_path_changing(path.c_str(), false);
  if (::mkdir(path.c_str(), 0777) == 0) {
    power_loss_path_made(path.c_str());
    return true;
  }
  struct stat info;
  // errno is tested before lstat can overwrite it. An existing directory counts as made, but a
  // link to one does not, since lstat sees the link.
  return errno == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool move_native_directory(std::string_view from_native_path, std::string_view to_native_path) {
  struct stat info;
  const std::string to(to_native_path);
  power_loss_path_changing(std::string(from_native_path).c_str(), true);
  power_loss_path_changing(to.c_str(), false);
  // rename would silently replace an empty directory of the target name, so an existing entry is
  // refused before it is called.
  return ::lstat(to.c_str(), &info) != 0 && ::rename(std::string(from_native_path).c_str(), to.c_str()) == 0;
}

bool remove_native_directory(std::string_view native_directory_path) {
  power_loss_path_changing(std::string(native_directory_path).c_str(), true);
  return ::rmdir(std::string(native_directory_path).c_str()) == 0;
}

namespace {

// The entries of an open directory but "." and "..", sorted; the directory
// is closed.
std::vector<std::string> sorted_entry_names(DIR* dir) {
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir gives no particular order; sorting by bytes makes the list the same on every run and
  // file system. Directory::stored_name relies on it to pick the lowest match first.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> native_directory_names(std::string_view native_directory_path) {
  std::string path(native_directory_path);
  DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
  // An unreadable or missing directory gives the same empty list as an empty one.
  if (dir == nullptr) return {};
  return sorted_entry_names(dir);
}

DirectoryLock::~DirectoryLock() { release(); }

bool DirectoryLock::take(std::string_view dos_directory, std::string_view) {
  // An flock lock belongs to one open of the directory, so taking the same directory again through
  // a new descriptor would be refused by this object's own earlier lock. It also means that a
  // failed take leaves no lock held.
  release();
  // The directory as typed first: asking native_path would read its parent
  // for case matching.
  std::string path(dos_directory);
  std::replace(path.begin(), path.end(), '\\', '/');
  // An empty path stands for the root here, whereas sync_native_directory and Directory::open_path
  // take it as the current directory.
  if (path.empty()) path = "/";
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Only when the typed spelling cannot be opened is the path matched without regard to case.
    path = native_path(dos_directory);
    fd = ::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return false;
  int result;
  do {
    // LOCK_NB makes the call return at once with an error when another holder has the lock; only
    // an interrupted call is repeated.
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return false;
  }
  // The open descriptor is the lock: the system drops it when the descriptor is closed, also when
  // the process dies, so no stale lock stays behind. O_CLOEXEC at the open keeps a program started
  // from here from inheriting it.
  handle_ = fd;
  return true;
}

void DirectoryLock::release() {
  // Makes release repeatable, so the destructor may follow an explicit release without closing a
  // descriptor number that has since been reused.
  if (handle_ < 0) return;
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool replace_native_file(std::string_view from_native_path, std::string_view to_native_path) {
  if (fault_strikes()) return false;
  const SystemPath from(from_native_path);
  const SystemPath to(to_native_path);
  power_loss_path_changing(from.c_str(), true);
  power_loss_path_changing(to.c_str(), true);
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_native_file(std::string_view native_file_path) {
  power_loss_path_changing(SystemPath(native_file_path).c_str(), true);
  return ::unlink(SystemPath(native_file_path).c_str()) == 0;
}

// Makes the parents first by calling itself on the part before the last slash. For "/a/b/c" with
// only "/a" there, it descends to "/a", finds it, then makes "/a/b" and after it "/a/b/c".
// Trailing slashes are cut first, since "/a/b/" would otherwise name "/a/b" as its own parent.
bool make_native_directories(std::string_view native_directory_path) {
  std::string path(native_directory_path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  struct stat info;
  // stat follows links here, so a link to a directory is accepted as an existing directory.
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  std::size_t slash = path.find_last_of('/');
  // The recursion ends at a name without a slash, which lies in the current directory, and at a
  // slash in first place, whose parent is the root.
  if (slash != std::string::npos && slash > 0 && !make_native_directories(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

bool make_executable(std::string_view native_file_path) {
  std::string path(native_file_path);
  bool ok = false;
  mode_t mode = mode_of(path, &ok);
  if (!ok) return false;
  // Each class gets the run bit only where it has the read bit, and the owner always: 0640 gives
  // 0110 to add and ends as 0750.
  mode_t run = S_IXUSR;
  if (mode & S_IRGRP) run |= S_IXGRP;
  if (mode & S_IROTH) run |= S_IXOTH;
  return ::chmod(path.c_str(), (mode & 07777) | run) == 0;
}

std::string running_executable_path() {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink writes no terminating NUL, so the string is built from the returned length. Where
  // this link does not exist the call fails and the result is "".
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::string environment_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // A variable that is set but empty cannot be told from one that is not set.
  return value != nullptr ? std::string(value) : std::string();
}

TerminalCharset terminal_charset() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // Copied because the text setlocale returns may be overwritten by the next call, and it is
  // needed to restore the locale at the end.
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  // Null when the environment names a locale the system does not have; the text is then shown as
  // it stands.
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = ::nl_langinfo(CODESET);
    // Evaluated while the user's locale is still in force: `codeset` may no longer be valid once
    // the saved locale is back.
    utf8 = codeset != nullptr && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8 ? TERMINAL_CHARSET_UTF8 : TERMINAL_CHARSET_AS_IS;
}

bool write_console_cp437(std::string_view) { return false; }

namespace {

// The one thing a signal handler may touch.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int signal_number) {
  // Any of the caught signals counts, so SIGINT followed by SIGTERM ends the process, as does a
  // first signal after request_interrupt. The raised signal is blocked while its own handler runs;
  // it is delivered with its default action when the handler returns.
  if (g_interrupted != 0) {
    // The second: at once, as the signal would have ended it.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    return;
  }
  g_interrupted = 1;
}

}  // namespace

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // Restarts system calls that the first signal interrupts where the system can, so ordinary reads
  // and writes do not fail merely because the run was marked as interrupted.
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
}

bool interrupt_requested() { return g_interrupted != 0; }

void request_interrupt() { g_interrupted = 1; }

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = {};
  // The text takes 16 characters and its NUL. strftime returns 0 when the result does not fit, and
  // the fallback keeps the same shape and width.
  if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
    return "0000-00-00 00:00";
  }
  return text;
}

void write_stdout_bytes(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool console_owned_alone() { return false; }

void wait_for_key() {}

// ---- Directory ----

namespace {

int descriptor_of(std::intptr_t handle) { return static_cast<int>(handle); }

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::FILE;
  if (S_ISDIR(mode)) return EntryKind::DIRECTORY;
  if (S_ISLNK(mode)) return EntryKind::LINK;
  return EntryKind::OTHER;
}

// O_DIRECTORY makes the open fail on anything that is not a directory. `flags` lets the caller
// decide about links: open_path passes 0 and follows them, open_at adds O_NOFOLLOW.
int open_directory_at(int parent, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Directory Directory::open_path(std::string_view native_path) {
  Directory directory;
  const std::string_view path = native_path.empty() ? std::string_view(".") : native_path;
  const int fd = open_directory_at(AT_FDCWD, SystemPath(path).c_str(), 0);
  // A failure is told by returning a Directory without a handle, so callers have to ask is_open.
  if (fd < 0) return directory;
  directory.handle_ = fd;
  directory.path_.assign(native_path.empty() ? std::string_view(".") : native_path);
  while (directory.path_.size() > 1 && directory.path_.back() == '/') directory.path_.pop_back();
  return directory;
}

Directory Directory::open_at(const Directory& parent, std::string_view name) {
  Directory directory;
  if (!parent.is_open() || !is_plain_entry_name(name)) return directory;
  // O_NOFOLLOW: a link in the name's place is refused (ELOOP), not followed.
  const int fd = open_directory_at(descriptor_of(parent.handle_), SystemPath(name).c_str(), O_NOFOLLOW);
  if (fd < 0) return directory;
  directory.handle_ = fd;
  // The path is kept as text only; the open above went through the parent's descriptor, so it
  // reached the right folder even if the parent had been renamed since it was opened.
  directory.path_ = parent.path_of(name);
  return directory;
}

void Directory::close() {
  if (handle_ != -1) ::close(descriptor_of(handle_));
  handle_ = -1;
  // The cached names belong to the folder just closed; kept, they would answer stored_name for
  // whatever this object holds next.
  listing_.reset();
}

EntryKind Directory::kind(std::string_view name) const {
  // NONE also covers a closed Directory, a refused name and a failed lookup, not just an absent
  // entry.
  if (!is_open() || !is_plain_entry_name(name)) return EntryKind::NONE;
  struct stat info;
  if (::fstatat(descriptor_of(handle_), SystemPath(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return EntryKind::NONE;
  }
  return kind_of_mode(info.st_mode);
}

std::vector<std::string> Directory::names() const {
  if (!is_open()) return {};
  // A descriptor of its own: the listing starts at the beginning and leaves
  // the held one as it is.
  const int fd = open_directory_at(descriptor_of(handle_), ".", 0);
  if (fd < 0) return {};
  // On success the DIR owns `fd`, and the closedir in sorted_entry_names closes both; only after a
  // failure does the descriptor have to be closed here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return {};
  }
  return sorted_entry_names(dir);
}

std::string Directory::stored_name(std::string_view name) const {
  // An entry of exactly this name wins without any listing being read.
  if (!is_open() || !is_plain_entry_name(name) || kind(name) != EntryKind::NONE) return std::string(name);
  // The entries as read once; read again when the match they give has gone
  // (a change made behind this Directory's back).
  for (int pass = 0; pass < 2; ++pass) {
    if (!listing_ || pass == 1) listing_ = names();
    const auto match = std::find_if(listing_->begin(), listing_->end(),
                                    [name](const std::string& entry) { return same_ignoring_case(entry, name); });
    // Without a match the name is returned as given and the entries are not read again; the second
    // pass is only for a match that kind no longer finds. With "gp2.exe" cached but removed since,
    // a request for "GP2.EXE" reads the folder once more.
    if (match == listing_->end()) break;
    if (kind(*match) != EntryKind::NONE) return *match;
  }
  return std::string(name);
}

namespace {

// A regular file opened at `name` of `dir`: O_NOFOLLOW refuses a link, and
// O_NONBLOCK keeps a planted pipe from holding the open; anything but a
// regular file is closed again.
int open_regular_at(int dir, const char* name, int access) {
  int fd;
  do {
    fd = ::openat(dir, name, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info;
  // Checked on the open descriptor, so the answer is about the very file that is returned,
  // whatever happens to the name meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  // O_NONBLOCK was wanted for the open alone; it is taken off again while the other status flags
  // are kept.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

File Directory::open_file(std::string_view name, const char* mode, bool buffered) const {
  if (!is_open() || !is_plain_entry_name(name))
    return File::failed(failure(Operation::OPEN, is_open() ? EINVAL : EBADF));
  const std::string_view how(mode);
  if (how.empty() || how[0] != 'r') return File::failed(failure(Operation::OPEN, EINVAL));  // existing files only
  // The '+' decides both the access of the descriptor and the mode given to fdopen below; the two
  // have to agree, or fdopen may refuse the descriptor.
  const bool update = how.find('+') != std::string_view::npos;
  const int fd = open_regular_at(descriptor_of(handle_), SystemPath(name).c_str(), update ? O_RDWR : O_RDONLY);
  if (fd < 0) return File::failed(system_failure(Operation::OPEN));
  std::FILE* stream = ::fdopen(fd, update ? "rb+" : "rb");
  if (stream == nullptr) {
    // The reason is taken before the close, which may overwrite errno.
    const Status why = system_failure(Operation::OPEN);
    ::close(fd);
    return File::failed(why);
  }
  return File::adopt(stream, buffered);
}

File Directory::create_file(std::string_view name, bool buffered) const {
  if (!is_open() || !is_plain_entry_name(name)) {
    return File::failed(failure(Operation::CREATE, is_open() ? EINVAL : EBADF));
  }
  // O_EXCL refuses any entry of that name, a link (dangling or not) included.
  power_loss_directory_changing(descriptor_of(handle_), nullptr);
  int fd;
  do {
    fd = ::openat(descriptor_of(handle_), SystemPath(name).c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return File::failed(system_failure(Operation::CREATE));
  // Both notes follow a successful create, so a refused or failed one leaves no trace in them.
  power_loss_file_created(fd);
  noted_created(name);
  // "w" does not truncate what fdopen is given.
  std::FILE* stream = ::fdopen(fd, "wb+");
  if (stream == nullptr) {
    const Status why = system_failure(Operation::CREATE);
    ::close(fd);
    return File::failed(why);
  }
  return File::adopt(stream, buffered);
}

Status Directory::make_writable(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return refused_entry(Operation::MAKE_WRITABLE, *this, name);
  struct stat info;
  const SystemPath entry(name);
  if (::fstatat(descriptor_of(handle_), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return system_failure(Operation::MAKE_WRITABLE, name);
  }
  if (!S_ISREG(info.st_mode)) return failure(Operation::MAKE_WRITABLE, S_ISDIR(info.st_mode) ? EISDIR : EINVAL, name);
  if ((info.st_mode & S_IWUSR) != 0) return {};
  // Through an open file: the mode changes on the file that was looked at.
  const int fd = open_regular_at(descriptor_of(handle_), entry.c_str(), O_RDONLY);
  if (fd < 0) return system_failure(Operation::MAKE_WRITABLE, name);
  Status status;
  // The mode is read again from the open file: the one found by name above may belong to another
  // file by now. O_RDONLY was used for the open because write access is just what the owner lacks.
  if (::fstat(fd, &info) != 0 || ::fchmod(fd, (info.st_mode & 07777) | S_IWUSR) != 0) {
    status = system_failure(Operation::MAKE_WRITABLE, name);
  }
  ::close(fd);
  return status;
}

Status Directory::make_read_only(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return refused_entry(Operation::MAKE_WRITABLE, *this, name);
  const SystemPath entry(name);
  const int fd = open_regular_at(descriptor_of(handle_), entry.c_str(), O_RDONLY);
  if (fd < 0) return system_failure(Operation::MAKE_WRITABLE, name);
  struct stat info;
  Status status;
  if (::fstat(fd, &info) != 0 || ::fchmod(fd, (info.st_mode & 07777) & ~static_cast<mode_t>(0222)) != 0) {
    status = system_failure(Operation::MAKE_WRITABLE, name);
  }
  ::close(fd);
  return status;
}

bool Directory::read_only(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return false;
  struct stat info;
  if (::fstatat(descriptor_of(handle_), SystemPath(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // Only regular files can be read-only here; a link is not followed, unlike in is_read_only.
  return S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0;
}

Status Directory::remove_file(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return refused_entry(Operation::REMOVE, *this, name);
  power_loss_directory_changing(descriptor_of(handle_), SystemPath(name).c_str());
  // Without AT_REMOVEDIR a directory is refused; remove_directory passes it and in turn fails on a
  // directory that is not empty.
  if (::unlinkat(descriptor_of(handle_), SystemPath(name).c_str(), 0) != 0) {
    return system_failure(Operation::REMOVE, name);
  }
  noted_removed(name);
  return {};
}

Status Directory::remove_directory(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return refused_entry(Operation::REMOVE, *this, name);
  power_loss_directory_changing(descriptor_of(handle_), SystemPath(name).c_str());
  if (::unlinkat(descriptor_of(handle_), SystemPath(name).c_str(), AT_REMOVEDIR) != 0) {
    return system_failure(Operation::REMOVE, name);
  }
  noted_removed(name);
  return {};
}

Status Directory::make_directory(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return refused_entry(Operation::MAKE_DIRECTORY, *this, name);
  power_loss_directory_changing(descriptor_of(handle_), nullptr);
  if (::mkdirat(descriptor_of(handle_), SystemPath(name).c_str(), 0777) == 0) {
    power_loss_directory_made(descriptor_of(handle_), SystemPath(name).c_str());
    noted_created(name);
    return {};
  }
  // Kept before kind is called, whose own system call may change errno. An existing directory
  // counts as success, but a link to one does not, because kind reports it as a link.
  const Status why = system_failure(Operation::MAKE_DIRECTORY, name);
  if (why.error == EEXIST && kind(name) == EntryKind::DIRECTORY) return {};
  return why;
}

Status Directory::sync() const {
  if (!is_open()) return failure(Operation::SYNC, EBADF, path_);
  if (fault_strikes()) return system_failure(Operation::SYNC, path_);
  // Syncing a file does not by itself put its name on disk; this does so for the entries created,
  // renamed or removed in the directory.
  int result;
  do {
    result = ::fsync(descriptor_of(handle_));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return system_failure(Operation::SYNC, path_);
  power_loss_directory_synced(descriptor_of(handle_));
  return {};
}

Status rename_entry(const Directory& from, std::string_view from_name, const Directory& to, std::string_view to_name) {
  if (fault_strikes()) return system_failure(Operation::RENAME, from_name);
  if (!from.is_open() || !to.is_open() || !is_plain_entry_name(from_name) || !is_plain_entry_name(to_name)) {
    return failure(Operation::RENAME, from.is_open() && to.is_open() ? EINVAL : EBADF, from_name);
  }
  power_loss_directory_changing(descriptor_of(from.handle_), SystemPath(from_name).c_str());
  power_loss_directory_changing(descriptor_of(to.handle_), SystemPath(to_name).c_str());
  // Replaces an existing `to_name` in one step. The two directories may differ but must lie on the
  // same file system, or the call fails.
  if (::renameat(descriptor_of(from.handle_), SystemPath(from_name).c_str(), descriptor_of(to.handle_),
                 SystemPath(to_name).c_str()) != 0) {
    return system_failure(Operation::RENAME, from_name);
  }
  from.noted_removed(from_name);
  to.noted_created(to_name);
  return {};
}

Status link_entry(const Directory& from, std::string_view from_name, const Directory& to, std::string_view to_name) {
  if (!from.is_open() || !to.is_open() || !is_plain_entry_name(from_name) || !is_plain_entry_name(to_name)) {
    return failure(Operation::RENAME, from.is_open() && to.is_open() ? EINVAL : EBADF, from_name);
  }
  power_loss_directory_changing(descriptor_of(to.handle_), nullptr);
  // No AT_SYMLINK_FOLLOW: a link in the name's place would be linked itself.
  if (::linkat(descriptor_of(from.handle_), SystemPath(from_name).c_str(), descriptor_of(to.handle_),
               SystemPath(to_name).c_str(), 0) != 0) {
    return system_failure(Operation::RENAME, from_name);
  }
  // The old name stays, so only the target directory is noted as changed. Unlike a rename, linkat
  // fails when `to_name` exists.
  to.noted_created(to_name);
  return {};
}

Status move_directory_entry(const Directory& parent, std::string_view from_name, std::string_view to_name) {
  if (!parent.is_open() || !is_plain_entry_name(from_name) || !is_plain_entry_name(to_name)) {
    return refused_entry(Operation::RENAME, parent, from_name);
  }
  // renameat would replace an empty directory of that name, so an existing target is refused
  // beforehand with EEXIST.
  if (parent.kind(to_name) != EntryKind::NONE) return failure(Operation::RENAME, EEXIST, to_name);
  const int fd = descriptor_of(parent.handle_);
  power_loss_directory_changing(fd, SystemPath(from_name).c_str());
  if (::renameat(fd, SystemPath(from_name).c_str(), fd, SystemPath(to_name).c_str()) != 0) {
    return system_failure(Operation::RENAME, from_name);
  }
  parent.noted_removed(from_name);
  parent.noted_created(to_name);
  return {};
}

}  // namespace ixtrove
