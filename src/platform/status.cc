/*
 * Builds the Status that a failed call hands up and turns it into text. system_failure takes the
 * error number from errno, named fills in the file as the status is passed on, and status_text
 * renders the result.
 */
#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace ixtrove {

namespace {

const char* operation_name(Operation operation) {
  switch (operation) {
    case Operation::NONE:
      return "";
    case Operation::OPEN:
      return "open";
    case Operation::CREATE:
      return "create";
    case Operation::READ:
      return "read";
    case Operation::WRITE:
      return "write";
    case Operation::SEEK:
      return "seek";
    case Operation::RENAME:
      return "rename";
    case Operation::REMOVE:
      return "remove";
    case Operation::RESIZE:
      return "resize";
    case Operation::SYNC:
      return "sync";
    case Operation::CLOSE:
      return "close";
    case Operation::MAKE_DIRECTORY:
      return "make directory";
    case Operation::MAKE_WRITABLE:
      return "make writable";
    case Operation::JOURNAL:
      return "journal";
    case Operation::CHECK:
      return "check";
  }
  return "?";
}

}  // namespace

Status system_failure(Operation operation, std::string_view path) {
  // Read first, since later library calls may overwrite errno.
  const int error = errno;
  // Error 0 stands for "no system call failed", so an unset errno becomes EIO; a failed WRITE
  // would otherwise read "not as expected".
  return failure(operation, error == 0 ? EIO : error, path);
}

Status named(Status status, std::string_view path) {
  // A path with a separator is kept even when `path` differs; a bare "J .$" gives way to the
  // caller's path.
  if (!status.ok() && !path.empty() && (status.path.empty() || status.path.find_first_of("/\\") == std::string::npos)) {
    status.path = path;
  }
  return status;
}

std::string status_text(const Status& status) {
  if (status.ok()) return {};
  std::string text = operation_name(status.operation);
  if (!status.path.empty()) {
    text += ' ';
    text += status.path;
  }
  text += ": ";
  if (status.error != 0) {
    text += std::strerror(status.error);
  } else if (status.operation == Operation::READ) {
    text += "ends early";
  } else {
    text += "not as expected";
  }
  return text;
}

}  // namespace ixtrove
