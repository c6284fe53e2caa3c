/*
 * Gives tests scratch directories, whole-file access, snapshots of directory trees, byte-level
 * fields and a capture of standard output. Failures to set up or read something are thrown, so a
 * test stops at once, while destructors swallow file system errors. The capture works on the
 * descriptor below stdio, so each switch or read of it is preceded by a flush of stdout.
 */
#include "support/test_support.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "console/console.h"

namespace ixtrove::testing {

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& base) {
  // Shared by all objects of the process, so two directories with the same stamp still get
  // different names.
  static unsigned counter = 0;
  std::uint64_t stamp = static_cast<std::uint64_t>(std::rand()) ^ reinterpret_cast<std::uintptr_t>(this);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path candidate = base / ("ixtrove-test-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
                                 std::to_string(counter++));
    std::error_code error;
    // An existing directory gives false without an error, so the loop goes on to the next counter
    // value instead of sharing it.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code error;
  // Read-only files and directories made by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // The iterator enters a directory only on the following increment, so rights added here come
    // in time for it to be listed.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path_, error);
}

std::string TempDir::file(std::string_view relative) const { return (path_ / relative).string(); }

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // The file was opened at its end, so the position is its size. An empty file then reads zero
  // bytes and passes the check below.
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

std::map<std::string, Bytes> tree_files(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Only a directory of this name directly below the root is skipped; a deeper one, or a plain
    // file so named, is still collected.
    if (it.depth() == 0 && it->is_directory() && it->path().filename() == "IXTROVE") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[fs::relative(it->path(), root).generic_string()] = read_file(it->path());
  }
  return files;
}

std::map<std::string, std::string> entries_below(const fs::path& root) {
  std::map<std::string, std::string> entries;
  if (!fs::exists(fs::symlink_status(root))) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The status of the entry itself: a followed link to a directory would be recorded as a
    // directory.
    const fs::file_status status = entry.symlink_status();
    const std::string name = fs::relative(entry.path(), root).generic_string();
    if (fs::is_symlink(status)) {
      entries[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      entries[name] = "directory";
    } else {
      const Bytes bytes = read_file(entry.path());
      entries[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return entries;
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, std::string_view text) { write_file(path, bytes_of(text)); }

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

void put_le16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  // Low byte first: 0x1234 is stored as 34 12. Access by at() throws when the field runs past the
  // end, so the buffer must already be large enough.
  bytes.at(offset) = static_cast<std::uint8_t>(value);
  bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void put_le32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t get_le16(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

std::uint32_t get_le32(const Bytes& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // Goes from the highest byte down, so 78 56 34 12 gives 0x12345678.
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes.at(offset + i);
  return value;
}

void append_le16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void append_le32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes pattern_bytes(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    // Unsigned arithmetic wraps at 32 bits, and the top byte is taken because the low bits of such
    // a generator repeat soon. Seed 0 starts from state 1, so the next state is 1015568748 and the
    // first byte 60. A shorter result is a prefix of a longer one with the same seed.
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

namespace {
// The descriptor calls the capture makes, by their names on either side.
#ifdef _WIN32
int descriptor_copy(int fd) { return _dup(fd); }
int descriptor_put(int from, int to) { return _dup2(from, to); }
int descriptor_of(std::FILE* file) { return _fileno(file); }
void descriptor_close(int fd) { _close(fd); }
#else
int descriptor_copy(int fd) { return ::dup(fd); }
int descriptor_put(int from, int to) { return ::dup2(from, to); }
int descriptor_of(std::FILE* file) { return ::fileno(file); }
void descriptor_close(int fd) { ::close(fd); }
#endif
}  // namespace

ConsoleCapture::ConsoleCapture() {
  static int made = 0;  // a name of its own for each capture of this process
  path_ = fs::temp_directory_path() /
          ("ixtrove-console-" + std::to_string(getpid()) + "-" + std::to_string(++made) + ".txt");
  file_ = std::fopen(path_.string().c_str(), "w+b");
  if (file_ == nullptr) throw std::runtime_error("cannot make " + path_.string());
  // Text written before the capture must still go to the old destination, not into the file.
  std::fflush(stdout);
  // With nested captures this copy refers to the outer capture's file, so they must end in reverse
  // order.
  saved_ = descriptor_copy(descriptor_of(stdout));
  if (saved_ < 0 || descriptor_put(descriptor_of(file_), descriptor_of(stdout)) < 0)
    throw std::runtime_error("cannot redirect stdout");
}

ConsoleCapture::~ConsoleCapture() {
  // Flushed before the descriptor is put back, or the last captured text would appear on the real
  // output.
  std::fflush(stdout);
  descriptor_put(saved_, descriptor_of(stdout));
  descriptor_close(saved_);
  // Closed before the removal, since Windows does not delete a file that is open this way.
  std::fclose(file_);
  std::error_code ignored;
  fs::remove(path_, ignored);
}

std::string ConsoleCapture::text() const {
  std::fflush(stdout);
  // A stream of its own leaves the position at which standard output goes on writing untouched.
  std::ifstream in(path_, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
#ifdef _WIN32
  // The console writes its own line ends as CR LF there: read back as LF.
  std::string lf;
  // Only a CR directly before LF is dropped; a lone CR stays in the text.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  return lf;
#else
  return text;
#endif
}

std::string ConsoleCapture::take() {
  std::string text = this->text();
  // Standard output shares the file's position: both start again at 0.
  std::fflush(stdout);
  fs::resize_file(path_, 0);
  // Without this the next write would land at the old offset and leave a gap of zero bytes before
  // it.
  std::fseek(file_, 0, SEEK_SET);
  return text;
}

std::string without_install_times(std::string text) {
  static constexpr std::string_view PATTERN = "0000-00-00 00:00";
  const auto is_when = [&text](std::size_t from) {
    for (std::size_t i = 0; i < PATTERN.size(); ++i) {
      const char c = text[from + i];
      // A '0' in the pattern stands for any digit and other characters must match exactly. Ranges
      // are not checked, so "2027-99-99 99:99" matches too.
      if (PATTERN[i] == '0' ? (c < '0' || c > '9') : c != PATTERN[i]) return false;
    }
    return true;
  };
  // The bound keeps is_when inside the text, and adding on the left avoids an unsigned underflow
  // when the text is shorter than the 16 characters of the pattern. After a replacement the scan
  // steps on through "<when>", which holds no digit and so cannot start a match.
  for (std::size_t at = 0; at + PATTERN.size() <= text.size(); ++at) {
    if (is_when(at)) text.replace(at, PATTERN.size(), "<when>");
  }
  return text;
}

}  // namespace ixtrove::testing
