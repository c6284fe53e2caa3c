// Why a call failed: what was being done, to which file, and the system's
// error number. A success is an empty Status (no allocation); a failure is
// passed up unchanged from the call that met it to the step that reports it.
#ifndef IXTROVE_PLATFORM_STATUS_H_
#define IXTROVE_PLATFORM_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace ixtrove {

// What a failed call was doing.
enum class Operation : std::uint8_t {
  NONE,  // nothing failed
  OPEN,
  CREATE,
  READ,
  WRITE,
  SEEK,
  RENAME,
  REMOVE,
  RESIZE,
  SYNC,
  CLOSE,
  MAKE_DIRECTORY,
  MAKE_WRITABLE,
  JOURNAL,  // the journal could not take a record
  CHECK,    // the bytes are not what the step needs (error 0)
};

struct Status {
  Operation operation = Operation::NONE;
  // The system's error number (errno; on Windows GetLastError mapped to the
  // same numbers); 0 where no system call failed (a file that ends early,
  // bytes a check refuses).
  int error = 0;
  // The file: below the game directory once the write path has named it,
  // otherwise the name or native path the failing call was given.
  std::string path;

  bool ok() const { return operation == Operation::NONE; }
  explicit operator bool() const { return ok(); }
  friend bool operator==(const Status&, const Status&) = default;
};

// A failure of `operation` on `path` with the system's error number.
inline Status failure(Operation operation, int error, std::string_view path = {}) {
  return Status{operation, error, std::string(path)};
}
// A failure of `operation` with the error number the system left (errno).
Status system_failure(Operation operation, std::string_view path = {});
// `status`, naming `path` when it names no file yet (or a bare entry name).
Status named(Status status, std::string_view path);
// "write GAMEJAMS\J .$: No space left on device"; "" for a success.
std::string status_text(const Status& status);

}  // namespace ixtrove

#endif  // IXTROVE_PLATFORM_STATUS_H_
