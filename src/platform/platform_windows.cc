// Windows side of the platform layer.
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ixtrove {

std::string native_path(std::string_view dos_path) { return std::string(dos_path); }

// Windows matches names without regard to case itself: there is nothing to
// remember.
PathCacheScope::PathCacheScope() = default;
PathCacheScope::~PathCacheScope() = default;
void note_file_created(std::string_view) {}
void note_file_removed(std::string_view) {}
std::size_t case_match_directory_reads() { return 0; }

bool path_exists(std::string_view dos_path) {
  return GetFileAttributesA(std::string(dos_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_read_only(std::string_view dos_path) {
  DWORD attributes = GetFileAttributesA(std::string(dos_path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool make_writable(std::string_view dos_path) {
  std::string path(dos_path);
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  return SetFileAttributesA(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

bool make_read_only(std::string_view dos_path) {
  std::string path(dos_path);
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY) != 0;
}

bool remove_file(std::string_view dos_path) { return DeleteFileA(std::string(dos_path).c_str()) != 0; }

bool replace_file(std::string_view from_dos_path, std::string_view to_dos_path) {
  return MoveFileExA(std::string(from_dos_path).c_str(), std::string(to_dos_path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::FILE* create_new_file(std::string_view dos_path) {
  int fd = _open(std::string(dos_path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

bool sync_file(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  int fd = _fileno(file);
  return fd >= 0 && _commit(fd) == 0;
}

bool sync_directory_of(std::string_view) { return true; }

bool resize_file(std::FILE* file, std::uint32_t length) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  int fd = _fileno(file);
  if (fd < 0) return false;
  return _chsize_s(fd, static_cast<__int64>(length)) == 0;
}

bool replace_native_file(std::string_view from_native_path, std::string_view to_native_path) {
  return replace_file(from_native_path, to_native_path);
}

bool remove_native_file(std::string_view native_file_path) { return remove_file(native_file_path); }

bool make_native_directories(std::string_view native_directory_path) {
  std::string path(native_directory_path);
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  if (path.empty()) return false;
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::size_t separator = path.find_last_of("\\/");
  // "C:" and "\\" are roots, not directories to create.
  if (separator != std::string::npos && separator > 0 && path[separator - 1] != ':' &&
      !make_native_directories(path.substr(0, separator))) {
    return false;
  }
  return CreateDirectoryA(path.c_str(), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool make_executable(std::string_view) { return true; }

std::string running_executable_path() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

bool stdout_is_terminal() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

std::string environment_value(std::string_view name) {
  const char* value = getenv(std::string(name).c_str());
  return value != nullptr ? std::string(value) : std::string();
}

namespace {

constexpr UINT CODE_PAGE_437 = 437;

// Without MB_USEGLYPHCHARS the control bytes stay control characters.
std::wstring wide_from_cp437(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int count = MultiByteToWideChar(CODE_PAGE_437, 0, text.data(), size, nullptr, 0);
  if (count <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  if (MultiByteToWideChar(CODE_PAGE_437, 0, text.data(), size, wide.data(), count) != count) return {};
  return wide;
}

}  // namespace

TerminalCharset terminal_charset() { return TERMINAL_CHARSET_WIDE; }

bool cp437_to_utf8(std::string_view text, std::string& utf8) {
  utf8.clear();
  if (text.empty()) return true;
  const std::wstring wide = wide_from_cp437(text);
  if (wide.empty()) return false;
  const int size = static_cast<int>(wide.size());
  const int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return false;
  utf8.resize(static_cast<std::size_t>(count));
  if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), count, nullptr, nullptr) != count) {
    utf8.clear();
    return false;
  }
  return true;
}

bool write_console_cp437(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  if (text.empty()) return true;
  const std::wstring wide = wide_from_cp437(text);
  if (wide.empty()) return false;
  std::fflush(stdout);
  // In pieces: old consoles refuse very long writes.
  constexpr std::size_t PIECE = 4096;
  for (std::size_t done = 0; done < wide.size();) {
    const std::size_t left = wide.size() - done;
    const DWORD size = static_cast<DWORD>(left < PIECE ? left : PIECE);
    DWORD written = 0;
    if (!WriteConsoleW(out, wide.data() + done, size, &written, nullptr) || written == 0) return done > 0;
    done += written;
  }
  return true;
}

bool stdin_is_terminal() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) != 0;
}

bool console_owned_alone() {
  DWORD processes[2] = {0, 0};
  return GetConsoleProcessList(processes, 2) == 1;
}

void wait_for_key() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == INVALID_HANDLE_VALUE) return;
  // Keys pressed while the installer ran do not count.
  FlushConsoleInputBuffer(in);
  INPUT_RECORD record;
  DWORD count = 0;
  while (ReadConsoleInputW(in, &record, 1, &count) && count == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

}  // namespace ixtrove
