#include "platform/power_loss.h"

#if defined(IXTROVE_FAULT_INJECTION) && !defined(_WIN32)

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault.h"

namespace ixtrove {

namespace {

enum class Form { NONE, DROP, TORN, KEEP, SPLIT };

// An inode: the device and the number.
using Key = std::pair<dev_t, ino_t>;

struct Entry {
  Key key;
  bool directory = false;
};
using Entries = std::map<std::string, Entry>;

struct FileState {
  int fd = -1;                         // a descriptor of its own, -1 when none is held
  std::optional<std::string> durable;  // the durable bytes, while they differ from the file's
};

struct DirectoryState {
  int fd = -1;                     // a descriptor of its own
  std::optional<Entries> durable;  // the durable entries, while they differ from the directory's
};

// What a run has made durable. Lives for the process, in the test builds
// only, and is filled only when a power cut is planned.
struct Model {
  Form form = Form::NONE;
  std::map<Key, FileState> files;
  std::map<Key, DirectoryState> directories;
};

Form planned_form() {
  const char* text = std::getenv(FAULT_SWITCH_NAME.data());
  if (text == nullptr) return Form::NONE;
  const std::string_view setting(text);
  if (setting.starts_with("crash:")) return Form::DROP;
  if (setting.starts_with("torn:")) return Form::TORN;
  if (setting.starts_with("keep:")) return Form::KEEP;
  if (setting.starts_with("split:")) return Form::SPLIT;
  return Form::NONE;
}

void cut_at_exit();

Model& model() {
  static Model made = [] {
    Model m;
    m.form = planned_form();
    return m;
  }();
  // A run that ends before its K-th call meets the cut once it is over
  // (registered after the model is made, so run before it is destroyed).
  static const bool at_exit = made.form != Form::NONE && std::atexit(cut_at_exit) == 0;
  (void)at_exit;
  return made;
}

void cut_at_exit() {
  // What the run printed was seen.
  std::fflush(nullptr);
  power_loss_cut(0);
}

std::optional<Key> key_of(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return Key{info.st_dev, info.st_ino};
}

std::string bytes_of(int fd) {
  std::string bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof(buffer), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return bytes;
}

bool write_all(int fd, const std::string& bytes) {
  if (::ftruncate(fd, 0) != 0) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

Entries entries_of(int dir) {
  Entries entries;
  const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return entries;
  DIR* listing = ::fdopendir(own);
  if (listing == nullptr) {
    ::close(own);
    return entries;
  }
  while (struct dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat info;
    if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries[std::string(name)] = Entry{Key{info.st_dev, info.st_ino}, S_ISDIR(info.st_mode)};
  }
  ::closedir(listing);
  return entries;
}

bool writable(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// The file's state, holding a descriptor of it (one it can be written
// through, once one such is seen).
FileState& file_state(const Key& key, int fd) {
  FileState& state = model().files[key];
  if (fd >= 0 && (state.fd < 0 || (!writable(state.fd) && writable(fd)))) {
    if (state.fd >= 0) ::close(state.fd);
    state.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  }
  return state;
}

DirectoryState& directory_state(const Key& key, int fd) {
  DirectoryState& state = model().directories[key];
  if (state.fd < 0) state.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return state;
}

// Keeps the durable bytes of the file open at `fd`, unless kept already.
void keep_durable_bytes(int fd) {
  const std::optional<Key> key = key_of(fd);
  if (!key) return;
  FileState& state = file_state(*key, fd);
  if (!state.durable) state.durable = bytes_of(fd);
}

// The bytes a cut leaves of a file whose durable bytes are `old` and whose
// bytes now are `now`.
std::string cut_bytes(const std::string& old, const std::string& now, Form form, unsigned& seed) {
  if (form == Form::DROP) return old;
  if (form == Form::KEEP || form == Form::SPLIT) return now;
  auto coin = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 1u;
  };
  constexpr std::size_t SECTOR = 512;
  std::string torn = coin() ? now : old;
  for (std::size_t at = 0; at < torn.size(); at += SECTOR) {
    const std::string& from = coin() ? now : old;
    for (std::size_t i = at; i < std::min(torn.size(), at + SECTOR); ++i) torn[i] = i < from.size() ? from[i] : '\0';
  }
  return torn;
}

// What one directory must hold after the cut, read before anything changes.
struct Image {
  struct Item {
    bool directory = false;
    std::string bytes;  // a file's
    Key key;
  };
  std::map<std::string, Item> items;
};

void remove_tree(int dir, const std::string& name) {
  struct stat info;
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      for (const auto& [child, entry] : entries_of(sub)) remove_tree(sub, child);
      ::close(sub);
    }
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  } else {
    ::unlinkat(dir, name.c_str(), 0);
  }
}

}  // namespace

bool power_loss_planned() { return model().form != Form::NONE; }

void power_loss_file_changing(int fd) {
  if (!power_loss_planned() || fd < 0) return;
  keep_durable_bytes(fd);
}

void power_loss_file_created(int fd) {
  if (!power_loss_planned() || fd < 0) return;
  const std::optional<Key> key = key_of(fd);
  if (!key) return;
  FileState& state = model().files[*key];
  if (state.fd >= 0) ::close(state.fd);
  state.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  state.durable = std::string();
}

void power_loss_file_synced(int fd) {
  if (!power_loss_planned() || fd < 0) return;
  const std::optional<Key> key = key_of(fd);
  if (!key) return;
  auto found = model().files.find(*key);
  if (found != model().files.end()) found->second.durable.reset();
}

void power_loss_directory_synced(int fd) {
  if (!power_loss_planned() || fd < 0) return;
  const std::optional<Key> key = key_of(fd);
  if (!key) return;
  auto found = model().directories.find(*key);
  if (found != model().directories.end()) found->second.durable.reset();
}

void power_loss_directory_changing(int dir, const char* going) {
  if (!power_loss_planned() || dir < 0) return;
  const std::optional<Key> key = key_of(dir);
  if (!key) return;
  DirectoryState& state = directory_state(*key, dir);
  if (!state.durable) state.durable = entries_of(dir);
  if (going == nullptr) return;
  struct stat info;
  if (::fstatat(dir, going, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISREG(info.st_mode)) {
    const int fd = ::openat(dir, going, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    keep_durable_bytes(fd);
    ::close(fd);
  } else if (S_ISDIR(info.st_mode)) {
    // A directory about to go: its durable entries are kept with it.
    const int fd = ::openat(dir, going, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DirectoryState& gone = directory_state(Key{info.st_dev, info.st_ino}, fd);
    if (!gone.durable) gone.durable = entries_of(fd);
    ::close(fd);
  }
}

void power_loss_directory_made(int dir, const char* name) {
  if (!power_loss_planned() || dir < 0) return;
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (const std::optional<Key> key = key_of(fd)) {
    // Nothing in it is durable before its first sync.
    directory_state(*key, fd).durable = Entries();
  }
  ::close(fd);
}

void power_loss_path_made(const char* native_directory_path) {
  if (!power_loss_planned()) return;
  const std::string path(native_directory_path);
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  power_loss_directory_made(dir, name.c_str());
  ::close(dir);
}

void power_loss_path_changing(const char* native_entry_path, bool going) {
  if (!power_loss_planned()) return;
  const std::string path(native_entry_path);
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  power_loss_directory_changing(dir, going ? name.c_str() : nullptr);
  ::close(dir);
}

void power_loss_cut(long call) {
  Model& m = model();
  unsigned seed = static_cast<unsigned>(call) * 2654435761u;

  // A split cut keeps some directories' changes whole (they reached the
  // disk), so that a rename between two folders may be kept in one and lost
  // in the other.
  if (m.form == Form::SPLIT) {
    for (auto& [key, state] : m.directories) {
      seed = seed * 1103515245u + 12345u;
      if (((seed >> 16) & 1u) != 0) state.durable.reset();
    }
  }

  // 1. Read what the cut leaves, before anything changes: each file's
  // bytes, each directory's entries (durable ones where they differ).
  std::map<Key, std::string> left_bytes;
  for (auto& [key, state] : m.files) {
    if (!state.durable) continue;
    const std::string now = state.fd >= 0 ? bytes_of(state.fd) : *state.durable;
    left_bytes[key] = cut_bytes(*state.durable, now, m.form, seed);
  }
  std::map<Key, Entries> current;
  for (auto& [key, state] : m.directories) current[key] = entries_of(state.fd);
  // Where each directory the run changed stands now: (parent, name).
  std::map<Key, std::pair<Key, std::string>> standing;
  for (const auto& [parent, entries] : current) {
    for (const auto& [name, entry] : entries) {
      if (entry.directory) standing[entry.key] = {parent, name};
    }
  }
  auto durable_entries = [&](const Key& key) -> const Entries& {
    const DirectoryState& state = m.directories.at(key);
    return state.durable ? *state.durable : current.at(key);
  };
  // The bytes of a file that a durable entry names but is not where the
  // entry says; read now from the file itself.
  auto bytes_for = [&](const Key& key) -> std::optional<std::string> {
    auto left = left_bytes.find(key);
    if (left != left_bytes.end()) return left->second;
    auto file = m.files.find(key);
    if (file != m.files.end() && file->second.fd >= 0) return bytes_of(file->second.fd);
    return std::nullopt;
  };
  // Every file a durable entry of a changed directory names, where it does
  // not stand now: its bytes, read before the changes below.
  std::map<Key, std::string> needed;
  for (const auto& [key, state] : m.directories) {
    if (!state.durable) continue;
    const Entries& now = current.at(key);
    for (const auto& [name, entry] : *state.durable) {
      if (entry.directory) continue;
      auto here = now.find(name);
      if (here != now.end() && here->second.key == entry.key) continue;
      std::optional<std::string> bytes = bytes_for(entry.key);
      if (!bytes) {
        std::fprintf(stderr, "power cut: the bytes of %s are lost to the model\n", name.c_str());
        std::abort();
      }
      needed[entry.key] = *bytes;
    }
  }

  // 2. Files whose writes were not all durable get the bytes the cut left.
  for (const auto& [key, bytes] : left_bytes) {
    const FileState& state = m.files.at(key);
    if (state.fd >= 0) write_all(state.fd, bytes);
  }

  // 3. Directories that a durable entry names elsewhere are moved back,
  // through a name of their own first.
  struct Move {
    int dir;
    std::string from;
    std::string to;
  };
  std::vector<Move> moves;
  std::set<std::pair<int, std::string>> parked;
  int serial = 0;
  for (const auto& [key, state] : m.directories) {
    if (!state.durable) continue;
    const Entries& now = current.at(key);
    for (const auto& [name, entry] : *state.durable) {
      if (!entry.directory) continue;
      auto here = now.find(name);
      if (here != now.end() && here->second.key == entry.key) continue;
      auto stands = standing.find(entry.key);
      if (stands == standing.end()) continue;  // removed: made again below
      const int from = m.directories.at(stands->second.first).fd;
      const std::string park = ".power-cut-" + std::to_string(++serial);
      if (::renameat(from, stands->second.second.c_str(), state.fd, park.c_str()) != 0) continue;
      current[stands->second.first].erase(stands->second.second);
      moves.push_back({state.fd, park, name});
      parked.insert({state.fd, park});
    }
  }

  // 4. Entries that were not durable go.
  for (const auto& [key, state] : m.directories) {
    if (!state.durable) continue;
    for (const auto& [name, entry] : entries_of(state.fd)) {
      if (parked.count({state.fd, name}) != 0) continue;
      auto kept = state.durable->find(name);
      if (kept != state.durable->end() && kept->second.key == entry.key) continue;
      remove_tree(state.fd, name);
    }
  }
  for (const Move& move : moves) ::renameat(move.dir, move.from.c_str(), move.dir, move.to.c_str());

  // 5. Durable entries that are missing are made again: files with their
  // bytes, removed directories with their durable entries.
  std::set<Key> made;
  auto restore = [&](auto& self, int dir, const Entries& entries) -> void {
    for (const auto& [name, entry] : entries) {
      struct stat info;
      const bool there = ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
      if (there && Key{info.st_dev, info.st_ino} == entry.key) continue;
      if (there) continue;  // one of the moved-back directories or a file written already
      if (!entry.directory) {
        const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        auto bytes = needed.find(entry.key);
        if (bytes != needed.end()) write_all(fd, bytes->second);
        ::close(fd);
        continue;
      }
      auto gone = m.directories.find(entry.key);
      if (gone == m.directories.end() || !made.insert(entry.key).second) continue;
      if (::mkdirat(dir, name.c_str(), 0777) != 0) continue;
      const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0) continue;
      for (const auto& [child, child_entry] : durable_entries(entry.key)) {
        if (!child_entry.directory && needed.count(child_entry.key) == 0) {
          if (auto bytes = bytes_for(child_entry.key)) needed[child_entry.key] = *bytes;
        }
      }
      self(self, sub, durable_entries(entry.key));
      ::close(sub);
    }
  };
  for (const auto& [key, state] : m.directories) {
    if (state.durable) restore(restore, state.fd, *state.durable);
  }

  // What the run printed and had not written out is lost, as in a kill.
#ifdef SIGKILL
  std::raise(SIGKILL);
#endif
  std::abort();
}

}  // namespace ixtrove

#endif  // IXTROVE_FAULT_INJECTION && !_WIN32
