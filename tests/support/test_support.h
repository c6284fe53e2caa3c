// Helpers shared by the tests: temporary directories, whole-file reads and
// writes, little-endian fields and console capture.
#ifndef IXTROVE_TESTS_SUPPORT_TEST_SUPPORT_H_
#define IXTROVE_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace ixtrove {
// How gtest shows a Status: "write GAMEJAMS\J .$: File too large", or "ok".
inline void PrintTo(const Status& status, std::ostream* out) { *out << (status ? "ok" : status_text(status)); }
}  // namespace ixtrove

namespace ixtrove::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  // A fresh directory under `base`.
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // path() / relative, as a string.
  std::string file(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path);
// Every regular file below `root`, by its path relative to `root`, except
// those in the installer's own folder IXTROVE (its restore points).
std::map<std::string, Bytes> tree_files(const std::filesystem::path& root);
// Every entry below `root`, by its relative path: a file as its bytes, a
// directory as "directory", a link as "link " and its target text (never
// followed). Empty when `root` does not exist.
std::map<std::string, std::string> entries_below(const std::filesystem::path& root);
void write_file(const std::filesystem::path& path, const Bytes& bytes);
void write_file(const std::filesystem::path& path, std::string_view text);
Bytes bytes_of(std::string_view text);

void put_le16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void put_le32(Bytes& bytes, std::size_t offset, std::uint32_t value);
std::uint16_t get_le16(const Bytes& bytes, std::size_t offset);
std::uint32_t get_le32(const Bytes& bytes, std::size_t offset);
void append_le16(Bytes& bytes, std::uint16_t value);
void append_le32(Bytes& bytes, std::uint32_t value);

// Deterministic pseudo-random bytes.
Bytes pattern_bytes(std::size_t size, std::uint32_t seed);

// Collects everything written to standard output while it lives: the
// process's standard output goes to a file of its own meanwhile (its file
// descriptor is redirected), so the installer's code is run as it stands.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  // What was written so far.
  std::string text() const;
  // Returns what was captured so far and starts afresh.
  std::string take();

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  int saved_ = -1;  // standard output's own descriptor, put back at the end
};

// `text` with every date and time of an install ("2027-01-01 15:40", after
// "installed " or in a row of -L) made "<when>", for comparing the lines
// that name installs.
std::string without_install_times(std::string text);

}  // namespace ixtrove::testing

#endif  // IXTROVE_TESTS_SUPPORT_TEST_SUPPORT_H_
