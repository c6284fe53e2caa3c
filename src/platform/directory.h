// An open directory, and the files and folders in it reached by their names:
// every create, rename, remove and sync goes through the directory's handle,
// so that a run writes where it opened its folders even when another
// process renames them or puts a link in their place meanwhile.
//
// Names are single entries of the directory, as the directory spells them
// (see stored_name): a name with a separator, a NUL, "." or ".." is refused.
// No entry is ever followed when it is a link (a symbolic link; on Windows a
// junction or any other reparse point).
//
// POSIX: a directory file descriptor (openat, renameat, unlinkat, fsync).
// Windows: a handle without FILE_SHARE_DELETE, so that nobody renames or
// removes the directory while it is held; its entries are reached by the
// path it was opened at, and each one is checked for a reparse point first.
#ifndef IXTROVE_PLATFORM_DIRECTORY_H_
#define IXTROVE_PLATFORM_DIRECTORY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace ixtrove {

// What an entry of a directory is, the entry itself (a link is not followed).
enum class EntryKind : std::uint8_t {
  NONE,  // no entry of that name
  FILE,  // a regular file
  DIRECTORY,
  LINK,   // a symbolic link, or on Windows a junction or other reparse point
  OTHER,  // a device, a pipe, a socket
};

// The native path separator ('/' on POSIX, '\\' on Windows).
#ifdef _WIN32
constexpr char NATIVE_SEPARATOR = '\\';
#else
constexpr char NATIVE_SEPARATOR = '/';
#endif

class Directory {
 public:
  Directory() = default;
  // The directory at a native path as its user gave it (links on the way,
  // and the directory itself, are followed: the path is the user's choice).
  static Directory open_path(std::string_view native_path);
  // The entry `name` of `parent` as a directory, never through a link: an
  // entry that is a link, or no directory, gives a closed Directory.
  static Directory open_at(const Directory& parent, std::string_view name);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  bool is_open() const { return handle_ != -1; }
  void close();
  // The native path it was opened at (for messages and records).
  const std::string& path() const { return path_; }
  // path() and a separator and `name`.
  std::string path_of(std::string_view name) const;

  EntryKind kind(std::string_view name) const;
  // `name` as the directory spells it: the name itself when an entry has it,
  // else the entry that matches it ignoring ASCII case (the lowest in byte
  // order when several do), else the name itself. The entries are read at
  // most once while the Directory lives; its own changes keep them current.
  std::string stored_name(std::string_view name) const;
  // The names of the entries, without "." and "..", sorted.
  std::vector<std::string> names() const;

  // An existing regular file, opened with a stdio mode ("rb", "rb+"): never
  // through a link, and never anything but a regular file. A File that is
  // not open tells why (File::open_status).
  File open_file(std::string_view name, const char* mode, bool buffered = true) const;
  // A new file for reading and writing; fails when the name is taken by
  // anything.
  File create_file(std::string_view name, bool buffered = true) const;
  // Clears the read-only attribute of a regular file (not through a link).
  // Each of these fails with the entry's name (the directory's path for
  // sync) and the system's error number.
  Status make_writable(std::string_view name) const;
  // Sets the read-only attribute of the regular file `name` again (on POSIX
  // clears its write bits), never through a link.
  Status make_read_only(std::string_view name) const;
  // Whether the regular file `name` is read-only (no owner write bit; the
  // read-only attribute on Windows); false for anything else.
  bool read_only(std::string_view name) const;
  Status remove_file(std::string_view name) const;
  // An empty directory (or a link, which goes itself, never what it points at).
  Status remove_directory(std::string_view name) const;
  // A success when made, or when a directory (not a link) has the name already.
  Status make_directory(std::string_view name) const;
  // Makes the directory's entries durable (on Windows renames are durable by
  // themselves).
  Status sync() const;

 private:
  friend Status link_entry(const Directory& from, std::string_view from_name, const Directory& to,
                           std::string_view to_name);
  friend Status rename_entry(const Directory& from, std::string_view from_name, const Directory& to,
                             std::string_view to_name);
  friend Status move_directory_entry(const Directory& parent, std::string_view from_name, std::string_view to_name);
  void noted_created(std::string_view name) const;
  void noted_removed(std::string_view name) const;

  std::intptr_t handle_ = -1;
  std::string path_;
  mutable std::optional<std::vector<std::string>> listing_;  // sorted, once read
};

// Renames `from_name` of `from` to `to_name` of `to` in one step, replacing
// a file that has that name. A failure names `from_name`.
Status rename_entry(const Directory& from, std::string_view from_name, const Directory& to, std::string_view to_name);

// Gives the file `from_name` of `from` a second name, `to_name` of `to` (a
// name no entry has yet), keeping the first: a hard link, never made
// through a link. Fails where the file system has no hard links (and on
// Windows, whose renames are durable by themselves); a caller then moves
// the file with rename_entry.
Status link_entry(const Directory& from, std::string_view from_name, const Directory& to, std::string_view to_name);

// Renames the directory `from_name` of `parent` to `to_name`, a name no
// entry has yet (an existing one, an empty directory included, is never
// replaced).
Status move_directory_entry(const Directory& parent, std::string_view from_name, std::string_view to_name);

// Whether `name` can be an entry of a directory: not empty, no separator
// ('/', and '\\' on Windows), no NUL, not "." or "..".
bool is_plain_entry_name(std::string_view name);
// The failure of an entry call that was given no open directory (EBADF) or
// no plain name (EINVAL).
Status refused_entry(Operation operation, const Directory& directory, std::string_view name);

}  // namespace ixtrove

#endif  // IXTROVE_PLATFORM_DIRECTORY_H_
