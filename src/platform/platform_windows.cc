// Windows side of the platform layer.
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base/code_page.h"
#include "platform/directory.h"
#include "platform/fault.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

// The system's last error (GetLastError) as the C library's error number, so
// that a failure reads the same on both sides (status_text gives its text);
// also left in errno.
int error_of_last_error() {
  // Read before anything else runs, since a later system call may replace the last error.
  const DWORD code = GetLastError();
  int error;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      error = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      error = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      error = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      error = ENOSPC;
      break;
    case ERROR_DIR_NOT_EMPTY:
      error = ENOTEMPTY;
      break;
    case ERROR_INVALID_HANDLE:
      error = EBADF;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      error = ENOMEM;
      break;
    case ERROR_NOT_SAME_DEVICE:
      error = EXDEV;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      error = ENAMETOOLONG;
      break;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      error = EINVAL;
      break;
    case ERROR_DIRECTORY:
      error = ENOTDIR;
      break;
    case ERROR_HANDLE_EOF:
      // Running into the end of a file is no failure of the system, so errno becomes 0: after
      // read_file_at returns false on it, errno tells a short file from a broken read.
      error = 0;
      break;
    default:
      // A code without a case of its own reads as a general input/output error. Give it a case
      // above when callers must tell it apart.
      error = EIO;
      break;
  }
  errno = error;
  return error;
}

// False, with errno set from the system's last error.
bool windows_failed() {
  // Called for what it leaves in errno; the number itself is dropped. The fixed false lets a
  // caller write `return windows_failed();` or put it after `||`.
  error_of_last_error();
  return false;
}

// Path text on Windows is UTF-8, which every system path and argument fits
// (program_arguments, running_executable_path); the system's calls take it as
// UTF-16 (wide). A byte that is not part of a UTF-8 sequence stands for the
// character of its own number, so no byte of a name is lost or altered by a
// code page.
std::wstring wide(std::string_view text) {
  std::wstring result;
  // Enough for the worst case: sequences of one to three bytes give one UTF-16 unit and four bytes
  // give two, so the result has no more units than the text has bytes.
  result.reserve(text.size());
  // Through unsigned char, because a plain char may be signed: 0xE9 would turn negative and pass
  // the test for ASCII below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = byte(i);
    // Length of the sequence by its first byte, 0 for a byte that cannot start one. 0xC0 and 0xC1
    // would start only overlong two-byte forms, which is why the overlong check below has no case
    // for length 2.
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    // The mask drops the length bits of the first byte. For C3 A9: 0xC3 & 0x1F is 3, and the loop
    // makes (3 << 6) | 0x29 = 0xE9.
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    // The length is checked against the end of the text before the loop reads further bytes, so a
    // sequence cut off at the end falls back to single bytes.
    bool whole = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      whole = (byte(i + k) & 0xC0) == 0x80;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms and values past U+10FFFF are no UTF-8.
    if (whole && ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))) {
      whole = false;
    }
    // Just one byte is used up here, and the next one gets a fresh start: C3 41 becomes U+00C3
    // followed by "A", so a broken sequence does not swallow a good character after it.
    if (!whole) {
      result += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    // Characters past U+FFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600: the upper ten
    // bits, 0x3D, give D83D and the lower ten, 0x200, give DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      result += static_cast<wchar_t>(0xD800 + (code >> 10));
      result += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      // A surrogate number written as three bytes is let through as a single unit. narrow writes
      // an unpaired surrogate in that very form, so a file name holding one survives the way there
      // and back.
      result += static_cast<wchar_t>(code);
    }
    i += length;
  }
  return result;
}

// UTF-16 to UTF-8, the way back from wide. The round trip through wide and narrow keeps the bytes
// only of text that was UTF-8: a stray byte E9 widens to U+00E9 and comes back as C3 A9.
std::string narrow(std::wstring_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    // A high surrogate joins with the low one after it, and `++i` uses up that second unit: D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner stays
    // as it is and takes the three-byte branch below.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (code < 0x80) {
      result += static_cast<char>(code);
    } else if (code < 0x800) {
      result += static_cast<char>(0xC0 | (code >> 6));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      result += static_cast<char>(0xE0 | (code >> 12));
      result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | (code >> 18));
      result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return result;
}

}  // namespace

// The system's calls here take the DOS form as it stands, so both kinds of path are the same text
// on this platform; replace_native_file and remove_native_file rely on that.
std::string native_path(std::string_view dos_path) { return std::string(dos_path); }

// Takes each byte as the character of the same number and writes it as UTF-8, so E9 becomes C3 A9.
// Unlike wide it does not look for UTF-8 in the input: C3 A9 comes out as two characters, four
// bytes long.
std::string native_file_name(std::string_view dos_name) {
  std::wstring widened;
  // Without the step through unsigned char a signed 0xE9 would widen to 0xFFE9, another character.
  for (char c : dos_name) widened += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return narrow(widened);
}

// The argv of main has been through a code page, which may not hold every character. The process's
// own arguments are therefore split again from the UTF-16 command line; the program's name stays
// first. If the split fails, argv serves as it is.
std::vector<std::string> program_arguments(int argc, char** argv) {
  // Arguments made up by a caller (not the process's own) stand as given.
  if (argv != __argv) return std::vector<std::string>(argv, argv + argc);
  int count = 0;
  LPWSTR* wide_argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_argv == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(wide_argv[i]));
  // The array and its strings are one block, freed by one call; narrow has copied the strings by
  // now.
  LocalFree(wide_argv);
  return args;
}

std::FILE* open_native_stream(std::string_view native_file_path, const char* mode) {
  // _wfopen wants the mode in wide characters too. Both temporary strings live until the call has
  // returned, so the pointers stay good.
  return _wfopen(wide(native_file_path).c_str(), wide(mode).c_str());
}

bool path_exists(std::string_view dos_path) {
  // Files and directories both count. A path whose attributes cannot be read for another reason,
  // such as denied access, also reads as not there.
  return GetFileAttributesW(wide(dos_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_read_only(std::string_view dos_path) {
  DWORD attributes = GetFileAttributesW(wide(dos_path).c_str());
  // The first test matters: INVALID_FILE_ATTRIBUTES has all bits set, so a missing path would
  // otherwise pass as read-only.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool make_writable(std::string_view dos_path) {
  std::wstring path = wide(dos_path);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // Already writable counts as success, without touching the file.
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  // Clears the one bit and writes the others back as read, so a hidden or system file stays so.
  return SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

bool make_read_only(std::string_view dos_path) {
  std::wstring path = wide(dos_path);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY) != 0;
}

// Tries the plain delete first and looks at the attributes only after a refusal. On failure the
// reason is left as the system's last error, where Directory::remove_file picks it up.
bool remove_file(std::string_view dos_path) {
  std::wstring path = wide(dos_path);
  if (DeleteFileW(path.c_str()) != 0) return true;
  // Kept because the attribute query below may set a last error of its own.
  const DWORD refusal = GetLastError();
  // A read-only file cannot be deleted as it stands.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    // Read-only was not the obstacle, so the caller gets the reason of the delete, not that of the
    // query.
    SetLastError(refusal);
    return false;
  }
  SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  return DeleteFileW(path.c_str()) != 0;
}

bool replace_file(std::string_view from_dos_path, std::string_view to_dos_path) {
  // Asked before the move, so that a strike leaves both names as they were.
  if (fault_strikes()) return false;
  // windows_failed runs just when the move has failed: it sets errno for rename_entry and turns
  // the whole expression into false.
  return MoveFileExW(wide(from_dos_path).c_str(), wide(to_dos_path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
         windows_failed();
}

bool sync_file(std::FILE* file) {
  // Two buffers lie between the program and the disk. fflush hands the stream's bytes to the
  // system and _commit below has the system write them out; the other way round, the bytes still
  // in the stream would be missed.
  if (file == nullptr || fault_strikes() || std::fflush(file) != 0) return false;
  int fd = _fileno(file);
  return fd >= 0 && _commit(fd) == 0;
}

bool resize_file(std::FILE* file, std::uint32_t length) {
  // Flushed first, or bytes still waiting in the stream could be written after the cut and make
  // the file longer again.
  if (file == nullptr || std::fflush(file) != 0) return false;
  int fd = _fileno(file);
  if (fd < 0) return false;
  // A length past the present end extends the file with zero bytes.
  return _chsize_s(fd, static_cast<__int64>(length)) == 0;
}

namespace {

// The handle is borrowed: it still belongs to the stream and must not be closed here. A bad
// descriptor makes _get_osfhandle give -1, the value of INVALID_HANDLE_VALUE, so callers need a
// single test.
HANDLE handle_of(std::FILE* file) {
  if (file == nullptr) return INVALID_HANDLE_VALUE;
  int fd = _fileno(file);
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

OVERLAPPED at_offset(std::uint64_t offset) {
  // Zeroed as a whole, so no event handle is set, then the offset is split into two 32-bit halves:
  // 0x100000010 gives OffsetHigh 1 and Offset 0x10.
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

}  // namespace

// Reads exactly `size` bytes or returns false; on false the front of `data` may already be filled.
// It goes past the stream's own buffer, so bytes written through the stream must be flushed before
// they can be seen here.
bool read_file_at(std::FILE* file, std::uint64_t offset, void* data, std::size_t size) {
  HANDLE handle = handle_of(file);
  if (handle == INVALID_HANDLE_VALUE) return false;
  auto* bytes = static_cast<char*>(data);
  while (size != 0) {
    // ReadFile counts in 32 bits while `size` may be larger, so long reads go in pieces of at most
    // 1 GiB: 3 GiB takes at least three rounds.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    OVERLAPPED where = at_offset(offset);
    // A read that starts at the end of the file fails with ERROR_HANDLE_EOF when an offset is
    // given, so a short file mostly ends here, with errno 0.
    if (!ReadFile(handle, bytes, piece, &got, &where)) return windows_failed();
    if (got == 0) return false;  // the end of the file
    bytes += got;
    size -= got;
    offset += got;
  }
  return true;
}

// The counterpart of read_file_at, with the same pieces and the same way past the stream's buffer.
// A failure partway leaves the earlier pieces written.
bool write_file_at(std::FILE* file, std::uint64_t offset, const void* data, std::size_t size) {
  HANDLE handle = handle_of(file);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size != 0) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD put = 0;
    OVERLAPPED where = at_offset(offset);
    if (!WriteFile(handle, bytes, piece, &put, &where)) return windows_failed();
    // Success with nothing written would keep the loop turning forever. The system gives no error
    // for it, so errno is set by hand.
    if (put == 0) {
      errno = EIO;
      return false;
    }
    bytes += put;
    size -= put;
    offset += put;
  }
  return true;
}

std::FILE* create_new_native_file(std::string_view native_file_path) {
  // CREATE_NEW fails on any existing name; a reparse point is not followed.
  HANDLE handle = CreateFileW(wide(native_file_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // From here on the descriptor owns the handle. That decides the cleanup: CloseHandle if this
  // step fails, _close if the next one does, and closing both would close the handle twice.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb+");
  if (file == nullptr) _close(fd);
  return file;
}

bool native_entry_exists(std::string_view native_path) {
  // The attributes are those of the entry itself, so a link whose target is gone still counts as
  // existing.
  return GetFileAttributesW(wide(native_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool native_is_directory(std::string_view native_path) {
  DWORD attributes = GetFileAttributesW(wide(native_path).c_str());
  // A junction carries the directory attribute too and gives true here; Directory::kind tells the
  // two apart.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Finds the entry without regard to case and takes over the spelling on disk, for the last part of
// the path only: "C:\GAMES\readme.txt" stored as "README.TXT" gives "C:\GAMES\README.TXT". A path
// that is not found comes back unchanged. `*` and `?` would be taken as a pattern.
std::string native_stored_name(std::string_view native_path) {
  std::string path(native_path);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return path;
  FindClose(search);
  std::size_t separator = path.find_last_of("\\/");
  return (separator == std::string::npos ? std::string() : path.substr(0, separator + 1)) + narrow(found.cFileName);
}

bool sync_native_file(std::string_view native_file_path) {
  // Write access is asked for because FlushFileBuffers demands it, although nothing is written; a
  // read-only file therefore fails at this open.
  HANDLE handle = CreateFileW(wide(native_file_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // fault_strikes is asked once for the flush and once for the close, so either step can be made
  // to fail by itself.
  bool synced = !fault_strikes() && FlushFileBuffers(handle) != 0;
  bool closed = !fault_strikes();
  // CloseHandle stands first in the chain, so the handle is closed even when the flush has failed.
  return CloseHandle(handle) != 0 && synced && closed;
}

// Renames with MOVEFILE_WRITE_THROUGH are durable by themselves.
bool sync_native_directory(std::string_view) { return !fault_strikes(); }

bool make_native_directory(std::string_view native_directory_path) {
  std::wstring path = wide(native_directory_path);
  // Creates first and looks afterwards, which leaves no gap between a check and the creation. A
  // directory already there is success, a file of that name is failure. The parent must exist;
  // make_native_directories makes the whole chain.
  if (CreateDirectoryW(path.c_str(), nullptr) != 0) return true;
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool move_native_directory(std::string_view from_native_path, std::string_view to_native_path) {
  // Without MOVEFILE_REPLACE_EXISTING, which directories refuse.
  return MoveFileExW(wide(from_native_path).c_str(), wide(to_native_path).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool remove_native_directory(std::string_view native_directory_path) {
  // The system refuses a directory that is not empty, so nothing inside can be lost.
  return RemoveDirectoryW(wide(native_directory_path).c_str()) != 0;
}

std::vector<std::string> native_directory_names(std::string_view native_directory_path) {
  std::vector<std::string> names;
  std::string pattern(native_directory_path);
  // "C:\GAME" becomes "C:\GAME\*". An empty path gives just "*", the current directory.
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide(pattern).c_str(), &found);
  // A directory that cannot be read gives the same empty list as one without entries.
  if (search == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already filled in the first entry, so the body runs before the next one is
  // fetched.
  do {
    std::string name = narrow(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
  // The order in which the system lists names depends on the file system; sorted by bytes it is
  // the same everywhere, with "B" before "a".
  std::sort(names.begin(), names.end());
  return names;
}

DirectoryLock::~DirectoryLock() { release(); }

bool DirectoryLock::take(std::string_view dos_directory, std::string_view lock_name) {
  // One object holds one lock at most: an earlier one is given up before the new one is tried.
  release();
  std::string path(dos_directory);
  path += '\\';
  path += lock_name;
  std::size_t separator = path.find_last_of("\\/");
  // The separator added above sits at index dos_directory.size(); a later one means lock_name
  // brings a folder of its own. With "C:\GAME" and "LOCK\RUN" the added one is at 7 and the last
  // at 12, so the folder is "C:\GAME\LOCK". With plain "RUN" there is none.
  if (separator != std::string::npos && separator > dos_directory.size()) {
    const std::string folder = path.substr(0, separator);
    // No lock file is made through a junction or other reparse point: the
    // run refuses such a folder before it changes anything (the game tree's
    // check of its journal folder), so it needs no lock.
    const DWORD attributes = GetFileAttributesW(wide(folder).c_str());
    // True without a lock: handle_ stays -1, so release has nothing to undo.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
    lock_folder_ = folder;
    make_native_directory(lock_folder_);
  }
  // No sharing: a second installer cannot open the file while this one holds it.
  HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  // The lock is the open handle, not the presence of the file: OPEN_ALWAYS accepts a file that is
  // already there. With delete-on-close the system removes it even when the process dies, so a
  // crash leaves no lock behind.
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

void DirectoryLock::release() {
  if (handle_ == -1) return;
  // Closed before the folder is removed, because the lock file disappears with its handle and the
  // folder must be empty to go.
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  // The folder made for the lock file goes with it when nothing else is in it.
  if (!lock_folder_.empty()) RemoveDirectoryW(wide(lock_folder_).c_str());
  lock_folder_.clear();
}

bool replace_native_file(std::string_view from_native_path, std::string_view to_native_path) {
  return replace_file(from_native_path, to_native_path);
}

bool remove_native_file(std::string_view native_file_path) { return remove_file(native_file_path); }

// Works from the inside out: for "C:\A\B" it calls itself with "C:\A", where the separator follows
// a colon and the recursion ends; "C:\A" is then created, and "C:\A\B" after it.
bool make_native_directories(std::string_view native_directory_path) {
  std::string path(native_directory_path);
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  if (path.empty()) return false;
  DWORD attributes = GetFileAttributesW(wide(path).c_str());
  // Whatever exists ends the recursion: a directory is success, a file in its place is failure.
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::size_t separator = path.find_last_of("\\/");
  // "C:" and "\\" are roots, not directories to create.
  if (separator != std::string::npos && separator > 0 && path[separator - 1] != ':' &&
      !make_native_directories(path.substr(0, separator))) {
    return false;
  }
  // Another process may have made the directory since the check above; that counts as done.
  return CreateDirectoryW(wide(path).c_str(), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Windows keeps no execute permission bit on files, so there is nothing to set.
bool make_executable(std::string_view) { return true; }

std::string running_executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A path that does not fit is cut and reported with the full buffer size, so only a smaller
    // length proves it whole. Otherwise the buffer doubles: 260, 520, 1040.
    if (length < buffer.size()) return narrow(std::wstring_view(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

// GetConsoleMode fails on a file or a pipe, which tells a console from redirected output. The
// question has a side effect: it also turns on the console's handling of escape sequences.
bool stdout_is_terminal() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  // The result is not looked at: a console that refuses the mode is still a terminal.
  SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

std::string environment_value(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise. An unset variable and
  // an empty one give the same result.
  const char* value = getenv(std::string(name).c_str());
  return value != nullptr ? std::string(value) : std::string();
}

namespace {

// Through the table the installer was built with (base/code_page.h), so that
// the console shows what a UTF-8 terminal shows.
std::wstring wide_from_cp437(std::string_view text) {
  std::string utf8;
  // An empty result means failure as well as empty text, so write_console_cp437 deals with empty
  // text before it calls.
  if (text.empty() || !cp437_to_utf8(text, utf8)) return {};
  const int size = static_cast<int>(utf8.size());
  // The first call only counts the UTF-16 units and the second fills them in. The size is passed
  // explicitly, so no terminator is counted.
  const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (count <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), count) != count) return {};
  return wide;
}

}  // namespace

// Nothing is probed: write_console_cp437 hands the console UTF-16, so the console's code page
// plays no part.
TerminalCharset terminal_charset() { return TERMINAL_CHARSET_WIDE; }

// False means that nothing was shown, because output is no console, the text did not convert or
// the first write failed. Once part of the text is out the answer is true, so a caller that falls
// back to another way does not print the beginning twice.
bool write_console_cp437(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  if (text.empty()) return true;
  const std::wstring wide = wide_from_cp437(text);
  if (wide.empty()) return false;
  // WriteConsoleW goes past the C library's buffer; text still waiting there would otherwise
  // appear after this text.
  std::fflush(stdout);
  // In pieces: old consoles refuse very long writes.
  constexpr std::size_t PIECE = 4096;
  for (std::size_t done = 0; done < wide.size();) {
    const std::size_t left = wide.size() - done;
    // 10000 units go out as 4096, 4096 and 1808 when each write is complete. The loop moves on by
    // what was really written, so a short write is continued.
    const DWORD size = static_cast<DWORD>(left < PIECE ? left : PIECE);
    DWORD written = 0;
    if (!WriteConsoleW(out, wide.data() + done, size, &written, nullptr) || written == 0) return done > 0;
    done += written;
  }
  return true;
}

namespace {

// The one thing the console's control handler may touch.
volatile std::sig_atomic_t g_interrupted = 0;

// Runs on a thread of its own while the program goes on. The first interrupt only raises the flag
// that interrupt_requested reports, so the work stops where it polls; a second one ends the
// process at once with code 1.
BOOL WINAPI on_console_event(DWORD event) {
  // FALSE passes the other events on to the next handler.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (g_interrupted != 0) ExitProcess(1);
  g_interrupted = 1;
  // The system ends the process once this returns from a window closed:
  // the run gets the few seconds it allows to take itself back.
  if (event == CTRL_CLOSE_EVENT) Sleep(4500);
  // TRUE marks the event as handled; otherwise the default handler would end the process.
  return TRUE;
}

}  // namespace

// Until this has been called, Ctrl+C ends the process in the system's default way.
void catch_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool interrupt_requested() { return g_interrupted != 0; }

// Raises the same flag as the console handler. It is not lowered again, and a Ctrl+C after it
// counts as the second interrupt.
void request_interrupt() { g_interrupted = 1; }

std::string local_time_text() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[32];
  // The remainders hold each field to its width, minute 5 giving "05", so the text is 16
  // characters and fits with its terminator.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", now.wYear % 10000u, now.wMonth % 100u, now.wDay % 100u,
                now.wHour % 100u, now.wMinute % 100u);
  return text;
}

void write_stdout_bytes(std::string_view bytes) {
  // Asked once: the mode holds for the rest of the run.
  static const bool binary = [] {
    // What is already buffered goes out under the old mode before it changes. In text mode each 0A
    // byte would be written as 0D 0A, which would spoil binary output. The change applies to
    // everything printed to stdout afterwards.
    std::fflush(stdout);
    return _setmode(_fileno(stdout), _O_BINARY) != -1;
  }();
  (void)binary;
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

bool stdin_is_terminal() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) != 0;
}

bool console_owned_alone() {
  DWORD processes[2] = {0, 0};
  // Counts the processes attached to the console. 1 means that no shell shares it, as when the
  // program was started by a double click and the window closes with it. With more than two the
  // call returns the full count, and on failure 0, so neither passes for alone.
  return GetConsoleProcessList(processes, 2) == 1;
}

void wait_for_key() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == INVALID_HANDLE_VALUE) return;
  // Keys pressed while the installer ran do not count.
  FlushConsoleInputBuffer(in);
  INPUT_RECORD record;
  DWORD count = 0;
  // Key releases, mouse moves and window changes arrive here as well and are passed over. If input
  // is no console the read fails and the wait ends at once.
  while (ReadConsoleInputW(in, &record, 1, &count) && count == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

// ---- Directory ----

namespace {

// Directory keeps its handle as a plain integer; -1, its mark for closed, is the same value as
// INVALID_HANDLE_VALUE.
HANDLE handle_value(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The order decides: a junction has both the reparse and the directory attribute, so the link test
// must come first or it would pass for a real directory.
EntryKind kind_of_attributes(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::NONE;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::LINK;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::DIRECTORY;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::OTHER;
  return EntryKind::FILE;
}

// A directory handle held without FILE_SHARE_DELETE: while it is open nobody
// renames or removes the directory. With `follow` false a reparse point is
// opened as itself and refused.
HANDLE open_directory_handle(const std::wstring& path, bool follow) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory at all.
  HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  BY_HANDLE_FILE_INFORMATION info;
  // The checks ask the open handle, not the path, so they speak of the very object that is now
  // held. `info` is read only after the query has succeeded.
  if (GetFileInformationByHandle(handle, &info) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

// Follows a link at the given path, unlike open_at: the caller chose this starting point. On
// failure the result is a Directory that is not open.
Directory Directory::open_path(std::string_view native_path) {
  Directory directory;
  // Trailing separators are cut, but not the one after a colon: "C:\GAME\" becomes "C:\GAME",
  // while "C:\" stays, since "C:" alone means the drive's current directory.
  std::string path(native_path.empty() ? std::string_view(".") : native_path);
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') && path[path.size() - 2] != ':') path.pop_back();
  HANDLE handle = open_directory_handle(wide(path), /*follow=*/true);
  if (handle == INVALID_HANDLE_VALUE) return directory;
  directory.handle_ = reinterpret_cast<std::intptr_t>(handle);
  directory.path_ = path;
  return directory;
}

Directory Directory::open_at(const Directory& parent, std::string_view name) {
  Directory directory;
  if (!parent.is_open() || !is_plain_entry_name(name)) return directory;
  const std::string path = parent.path_of(name);
  // The child is opened by its full path, not relative to the parent's handle. That handle, held
  // without FILE_SHARE_DELETE, keeps the parent from being renamed or swapped, so the path still
  // leads into it.
  HANDLE handle = open_directory_handle(wide(path), /*follow=*/false);
  if (handle == INVALID_HANDLE_VALUE) return directory;
  directory.handle_ = reinterpret_cast<std::intptr_t>(handle);
  directory.path_ = path;
  return directory;
}

void Directory::close() {
  if (handle_ != -1) CloseHandle(handle_value(handle_));
  // With the mark back at -1 a second close does nothing.
  handle_ = -1;
  listing_.reset();
}

EntryKind Directory::kind(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return EntryKind::NONE;
  // The attributes belong to the entry itself, so a link gives LINK whatever it points at. NONE
  // also covers an entry whose attributes cannot be read.
  return kind_of_attributes(GetFileAttributesW(wide(path_of(name)).c_str()));
}

std::vector<std::string> Directory::names() const {
  if (!is_open()) return {};
  return native_directory_names(path_);
}

std::string Directory::stored_name(std::string_view name) const {
  // Windows matches names without regard to case itself; this is the
  // spelling the directory keeps.
  if (!is_open() || !is_plain_entry_name(name)) return std::string(name);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide(path_of(name)).c_str(), &found);
  // An entry that is not found gives the name back as asked, so the result does not prove that it
  // exists.
  if (search == INVALID_HANDLE_VALUE) return std::string(name);
  FindClose(search);
  return narrow(found.cFileName);
}

namespace {

// A regular file at `path`, never through a reparse point: the handle is
// opened on the entry itself and checked.
HANDLE open_regular(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
  HANDLE handle =
      CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Translated into errno at once, for the callers that report through system_failure.
    error_of_last_error();
    return handle;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // The type test comes first and refuses a device: a name such as NUL opens without error but is
  // no file on a disk.
  if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(handle);
    // A link or a directory in a file's place.
    errno = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : ELOOP;
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Takes over the handle: on failure it is closed here, on success it goes with the stream.
// `update` must agree with `mode`, since one sets the access of the descriptor and the other that
// of the stream.
std::FILE* stream_of(HANDLE handle, bool update, const char* mode) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), (update ? _O_RDWR : _O_RDONLY) | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, mode);
  if (file == nullptr) _close(fd);
  return file;
}

}  // namespace

File Directory::open_file(std::string_view name, const char* mode, bool buffered) const {
  if (!is_open() || !is_plain_entry_name(name))
    return File::failed(failure(Operation::OPEN, is_open() ? EINVAL : EBADF));
  const std::string_view how(mode);
  // Only the reading modes are taken. New files come from create_file, which refuses an existing
  // name, so no mode given here can empty a file.
  if (how.empty() || how[0] != 'r') return File::failed(failure(Operation::OPEN, EINVAL));
  // A "+" asks for writing as well. Nothing else of the mode is kept: "r" opens as "rb" and "r+"
  // as "rb+", both binary.
  const bool update = how.find('+') != std::string_view::npos;
  HANDLE handle = open_regular(path_of(name), update ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, OPEN_EXISTING, 0);
  if (handle == INVALID_HANDLE_VALUE) return File::failed(system_failure(Operation::OPEN));
  std::FILE* stream = stream_of(handle, update, update ? "rb+" : "rb");
  if (stream == nullptr) return File::failed(system_failure(Operation::OPEN));
  return File::adopt(stream, buffered);
}

File Directory::create_file(std::string_view name, bool buffered) const {
  if (!is_open() || !is_plain_entry_name(name)) {
    return File::failed(failure(Operation::CREATE, is_open() ? EINVAL : EBADF));
  }
  // CREATE_NEW fails on any existing name, a reparse point included.
  HANDLE handle = open_regular(path_of(name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW, 0);
  if (handle == INVALID_HANDLE_VALUE) return File::failed(system_failure(Operation::CREATE));
  // Noted as soon as the file exists on disk, before the stream is made, because the file stays
  // even if that step fails.
  noted_created(name);
  std::FILE* stream = stream_of(handle, true, "wb+");
  if (stream == nullptr) return File::failed(system_failure(Operation::CREATE));
  return File::adopt(stream, buffered);
}

Status Directory::make_writable(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return refused_entry(Operation::MAKE_WRITABLE, *this, name);
  const std::wstring path = wide(path_of(name));
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure(Operation::MAKE_WRITABLE, error_of_last_error(), name);
  const EntryKind entry = kind_of_attributes(attributes);
  // Links and directories are refused before anything is changed.
  if (entry != EntryKind::FILE) {
    return failure(Operation::MAKE_WRITABLE, entry == EntryKind::DIRECTORY ? EISDIR : EINVAL, name);
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return {};
  if (SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) == 0) {
    return failure(Operation::MAKE_WRITABLE, error_of_last_error(), name);
  }
  return {};
}

Status Directory::make_read_only(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return refused_entry(Operation::MAKE_WRITABLE, *this, name);
  const std::wstring path = wide(path_of(name));
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure(Operation::MAKE_WRITABLE, error_of_last_error(), name);
  if (kind_of_attributes(attributes) != EntryKind::FILE) return failure(Operation::MAKE_WRITABLE, EINVAL, name);
  // Already in the wanted state: success without a write.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return {};
  if (SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY) == 0) {
    return failure(Operation::MAKE_WRITABLE, error_of_last_error(), name);
  }
  return {};
}

bool Directory::read_only(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return false;
  const DWORD attributes = GetFileAttributesW(wide(path_of(name)).c_str());
  // Limited to regular files: on a directory the read-only attribute does not stop writing into
  // it, so it gives false.
  return attributes != INVALID_FILE_ATTRIBUTES && kind_of_attributes(attributes) == EntryKind::FILE &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The free function is called by its full name because the member of the same name hides it.
Status Directory::remove_file(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return refused_entry(Operation::REMOVE, *this, name);
  // DeleteFileW removes a link itself, never what it points at.
  // A read-only one goes too (remove_file).
  if (!::ixtrove::remove_file(path_of(name))) return failure(Operation::REMOVE, error_of_last_error(), name);
  noted_removed(name);
  return {};
}

Status Directory::remove_directory(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return refused_entry(Operation::REMOVE, *this, name);
  // A junction goes itself; what it points at is left alone.
  if (RemoveDirectoryW(wide(path_of(name)).c_str()) == 0) {
    return failure(Operation::REMOVE, error_of_last_error(), name);
  }
  // Noted after the removal has succeeded, so a refusal changes no records.
  noted_removed(name);
  return {};
}

Status Directory::make_directory(std::string_view name) const {
  if (!is_open() || !is_plain_entry_name(name)) return refused_entry(Operation::MAKE_DIRECTORY, *this, name);
  if (CreateDirectoryW(wide(path_of(name)).c_str(), nullptr) != 0) {
    noted_created(name);
    return {};
  }
  // Kept before kind() asks the system again, which could replace the last error.
  const int error = error_of_last_error();
  // An existing directory is success but is not noted as created. A link to a directory is refused
  // here, since kind() reports it as LINK; make_native_directory would accept it.
  if (kind(name) == EntryKind::DIRECTORY) return {};
  return failure(Operation::MAKE_DIRECTORY, error, name);
}

// Renames with MOVEFILE_WRITE_THROUGH are durable by themselves.
Status Directory::sync() const {
  if (!is_open()) return failure(Operation::SYNC, EBADF, path_);
  if (fault_strikes()) return system_failure(Operation::SYNC, path_);
  return {};
}

Status link_entry(const Directory&, std::string_view from_name, const Directory&, std::string_view) {
  // Renames are durable by themselves here: callers move the file instead.
  return failure(Operation::RENAME, ENOTSUP, from_name);
}

Status rename_entry(const Directory& from, std::string_view from_name, const Directory& to, std::string_view to_name) {
  if (!from.is_open() || !to.is_open() || !is_plain_entry_name(from_name) || !is_plain_entry_name(to_name)) {
    return failure(Operation::RENAME, from.is_open() && to.is_open() ? EINVAL : EBADF, from_name);
  }
  // What is moved is the entry itself; a reparse point in the target's
  // place is replaced, never followed.
  if (!replace_file(from.path_of(from_name), to.path_of(to_name))) return system_failure(Operation::RENAME, from_name);
  // Noted once the move is done, and the removal first: if both names are the same entry, it ends
  // up noted as present.
  from.noted_removed(from_name);
  to.noted_created(to_name);
  return {};
}

Status move_directory_entry(const Directory& parent, std::string_view from_name, std::string_view to_name) {
  if (!parent.is_open() || !is_plain_entry_name(from_name) || !is_plain_entry_name(to_name)) {
    return refused_entry(Operation::RENAME, parent, from_name);
  }
  // Without MOVEFILE_REPLACE_EXISTING: an existing name is never replaced.
  if (!move_native_directory(parent.path_of(from_name), parent.path_of(to_name))) {
    return failure(Operation::RENAME, error_of_last_error(), from_name);
  }
  // The same order as in rename_entry, here with one parent for both names.
  parent.noted_removed(from_name);
  parent.noted_created(to_name);
  return {};
}

}  // namespace ixtrove
