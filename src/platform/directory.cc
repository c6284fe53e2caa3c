#include "platform/directory.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ixtrove {

Status refused_entry(Operation operation, const Directory& directory, std::string_view name) {
  return failure(operation, directory.is_open() ? EINVAL : EBADF, name);
}

bool is_plain_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
#ifdef _WIN32
  // A colon names a stream of a file on NTFS.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
#else
  return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
#endif
}

Directory::Directory(Directory&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)), listing_(std::move(other.listing_)) {
  other.listing_.reset();
}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    listing_ = std::move(other.listing_);
    other.listing_.reset();
  }
  return *this;
}

Directory::~Directory() { close(); }

std::string Directory::path_of(std::string_view name) const {
  std::string path = path_;
  if (path.empty() || path.back() != NATIVE_SEPARATOR) path += NATIVE_SEPARATOR;
  path += name;
  return path;
}

void Directory::noted_created(std::string_view name) const {
  if (!listing_) return;
  auto at = std::lower_bound(listing_->begin(), listing_->end(), name);
  if (at == listing_->end() || *at != name) listing_->insert(at, std::string(name));
}

void Directory::noted_removed(std::string_view name) const {
  if (!listing_) return;
  auto at = std::lower_bound(listing_->begin(), listing_->end(), name);
  if (at != listing_->end() && *at == name) listing_->erase(at);
}

}  // namespace ixtrove
