// The only place where the installer talks to the operating system.
//
// Game paths are formed DOS style ("GAME\\GP2.EXE"); every function here that
// takes a path takes such a path and turns it into the native one itself, just
// before the file is touched (native_path).
#ifndef IXTROVE_PLATFORM_PLATFORM_H_
#define IXTROVE_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ixtrove {

// Turns a DOS-formed path into a native one. On POSIX each backslash becomes
// '/', and every component that does not exist under its exact name takes the
// name of an entry of its directory that matches it case-insensitively (ASCII),
// so "GAMEJAMS\\WILLIAMS.JAM" finds gamejams/williams.jam, and a file about to
// be created replaces an existing one that differs only in case. Each call
// reads the directories it needs (a run reaches its files through the
// folders it holds, Directory::stored_name, instead). On Windows the path is
// used as it stands.
std::string native_path(std::string_view dos_path);

// A file name from the package (DOS code page bytes) as path text: as it
// stands on POSIX; on Windows, whose names are UTF-16, each byte becomes the
// character of the same number, so the name keeps its bytes whatever code
// page the system uses.
std::string native_file_name(std::string_view dos_name);

// The command line's arguments: argv as it stands on POSIX; on Windows the
// system's UTF-16 command line as UTF-8, the path text of the Windows side,
// so a directory of any name can be typed (when argv is the process's own).
std::vector<std::string> program_arguments(int argc, char** argv);

// Opens a native path with a stdio mode (fopen); null on failure.
std::FILE* open_native_stream(std::string_view native_file_path, const char* mode);

// Presence test only: no read or write permission is asked for.
bool path_exists(std::string_view dos_path);

// Read-only attribute: on POSIX the owner lacks write permission; on Windows
// FILE_ATTRIBUTE_READONLY.
bool is_read_only(std::string_view dos_path);
// Clears the read-only attribute, keeping every other attribute or mode bit.
bool make_writable(std::string_view dos_path);
// Sets the read-only attribute (used by tests and tools).
bool make_read_only(std::string_view dos_path);

bool remove_file(std::string_view dos_path);

// Renames `from` over `to` in one step, replacing `to` when it exists.
bool replace_file(std::string_view from_dos_path, std::string_view to_dos_path);

// Flushes the stream and has the system put the file's data on disk.
bool sync_file(std::FILE* file);

// Sets the length of an open file: zero bytes are appended when it grows, the
// end is cut off when it shrinks. The stream is flushed first.
bool resize_file(std::FILE* file, std::uint32_t length);

// Positioned reads and writes on an open stream's file, whole or not at all
// (true when every byte moved); the stream's own position is not used. The
// stream must have no buffer of its own (File::open with `buffered` false).
bool read_file_at(std::FILE* file, std::uint64_t offset, void* data, std::size_t size);
bool write_file_at(std::FILE* file, std::uint64_t offset, const void* data, std::size_t size);

// Creates a new file for reading and writing: fails when the name is taken by
// anything (a file, a directory, a link, dangling or not), so it never opens
// through a link. Null on failure.
std::FILE* create_new_native_file(std::string_view native_file_path);

// The write path's own native-path calls: whether an entry of that name
// exists (a link counts as itself, it is not followed); opening a file and
// making its data durable; making a directory's entries durable (a no-op on
// Windows, whose renames are made durable themselves); one directory made
// (true when it exists already) or removed (when empty); the names in a
// directory, without "." and "..".
bool native_entry_exists(std::string_view native_path);
bool native_is_directory(std::string_view native_path);
// An existing entry's path with its last component spelt as the directory
// holds it (Windows matches names without regard to case; on POSIX the path
// is returned as it stands).
std::string native_stored_name(std::string_view native_path);
bool sync_native_file(std::string_view native_file_path);
bool sync_native_directory(std::string_view native_directory_path);
bool make_native_directory(std::string_view native_directory_path);
bool remove_native_directory(std::string_view native_directory_path);
// Renames a directory to a name that does not exist yet (in the same parent).
bool move_native_directory(std::string_view from_native_path, std::string_view to_native_path);
std::vector<std::string> native_directory_names(std::string_view native_directory_path);

// One installer at a time per game directory: an exclusive lock, held while
// the object lives, taken without waiting. On POSIX the directory itself is
// locked (flock); on Windows, where a directory cannot be locked, the file
// `lock_name` inside it (DOS form, its folder made when missing) is held open
// with no sharing and goes when the lock is released, and with it its folder
// when that is empty; a folder that is a reparse point gets no lock file
// (the run refuses it before it changes anything).
class DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();
  // False when another process holds the lock (or it cannot be had).
  bool take(std::string_view dos_directory, std::string_view lock_name);
  void release();

 private:
  std::intptr_t handle_ = -1;
  std::string lock_folder_;  // Windows: the lock file's folder
};

// Native-path forms for the tools, which take paths from their user as they
// stand (no backslash conversion, no case matching). Replaces `to` in one step;
// removes one file; creates a directory and any missing parents (true when it
// exists already).
bool replace_native_file(std::string_view from_native_path, std::string_view to_native_path);
bool remove_native_file(std::string_view native_file_path);
bool make_native_directories(std::string_view native_directory_path);

// Makes a file executable for everyone who may read it (POSIX run bits; a
// no-op on Windows, where the extension decides).
bool make_executable(std::string_view native_file_path);

// The operating system's path of the running executable, or "" when unknown.
std::string running_executable_path();

// Whether standard output is a terminal; when it is, the terminal is also made
// to interpret ANSI/VT sequences (Windows consoles need to be told).
bool stdout_is_terminal();

// The value of an environment variable; "" when it is not set.
std::string environment_value(std::string_view name);

// How text in code page 437 (the DOS character set of add-on texts) is shown
// on the terminal that standard output is.
enum TerminalCharset {
  TERMINAL_CHARSET_AS_IS,  // the bytes as they stand: the locale's codeset is not UTF-8
  TERMINAL_CHARSET_UTF8,   // POSIX: the locale's codeset (LC_CTYPE) is UTF-8
  TERMINAL_CHARSET_WIDE,   // Windows console: written as wide characters
};
// Asks the user's locale (setlocale(LC_CTYPE, "") and its CODESET) on POSIX,
// and puts the program's own locale back afterwards.
TerminalCharset terminal_charset();

// Windows: writes code page 437 text to the console of standard output as
// wide characters, each byte as cp437_to_utf8 (base/code_page.h) gives it,
// after flushing standard output. False when nothing was written (not a
// console; always on POSIX).
bool write_console_cp437(std::string_view text);

// Writes bytes to standard output exactly as they stand: on Windows the
// stream is put in binary mode at the first call, so that no CR is added in
// front of an LF the bytes hold.
void write_stdout_bytes(std::string_view bytes);
// The line end of the system's text files: what each LF of the installer's
// own texts becomes on standard output ("\r\n" on Windows).
#ifdef _WIN32
constexpr std::string_view NATIVE_LINE_END = "\r\n";
#else
constexpr std::string_view NATIVE_LINE_END = "\n";
#endif

// Interrupts: from catch_interrupts on, the first SIGINT, SIGTERM or SIGHUP
// (Ctrl-C, Ctrl-Break or closing the console window on Windows) only marks
// the run as interrupted, which it checks at its safe points; a second ends
// the process at once (the next start takes the run back).
void catch_interrupts();
bool interrupt_requested();
// What the first signal does (the test builds' fault switch calls it).
void request_interrupt();

// The local date and time, "2027-01-01 15:40".
std::string local_time_text();

// Whether standard input is a terminal (not redirected).
bool stdin_is_terminal();
// Windows: the console window has no other process attached than this one,
// as when the installer was started from Explorer. Always false on POSIX.
bool console_owned_alone();
// Waits for one key press on the console of standard input.
void wait_for_key();

}  // namespace ixtrove

#endif  // IXTROVE_PLATFORM_PLATFORM_H_
