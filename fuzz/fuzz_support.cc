/*
 * Gives the fuzz targets whole-file access, output capture and failure reporting around one
 * per-process directory. The first scratch_dir call creates it, and stdout_of keeps one capture
 * file there for all its calls. A short read or failed write ends in finding, which aborts.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <fstream>

namespace ixtrove::fuzz {

namespace {

namespace fs = std::filesystem;

struct ScratchDir {
  ScratchDir() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    path = base / ("ixtrove-fuzz-" + std::to_string(getpid()));
    // An aborted process skips the destructor, so a reused process id can meet old files here.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

}  // namespace

const fs::path& scratch_dir() {
  static ScratchDir dir;
  return dir.path;
}

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check below also sees late errors such as a full disk.
  out.close();
  if (!out) finding(__FILE__, __LINE__, ("cannot write " + path.string()).c_str());
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes(fs::file_size(path));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) finding(__FILE__, __LINE__, ("cannot read " + path.string()).c_str());
  return bytes;
}

void silence_stdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

std::string stdout_of(const std::function<void()>& work) {
  static std::FILE* const capture = std::fopen((scratch_dir() / "STDOUT").c_str(), "w+b");
  if (capture == nullptr) std::abort();
  const int into = ::fileno(capture);
  std::fflush(stdout);
  // The duplicated descriptor shares this offset; without the rewind a second capture would start
  // behind a gap of zero bytes.
  if (::ftruncate(into, 0) != 0 || std::fseek(capture, 0, SEEK_SET) != 0) std::abort();
  const int saved = ::dup(STDOUT_FILENO);
  if (saved < 0 || ::dup2(into, STDOUT_FILENO) < 0) std::abort();
  work();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string text;
  char buffer[4096];
  // Reads on from the length so far: 5000 bytes come as 4096 at 0, 904 at 4096, then 0 ends the
  // loop.
  for (ssize_t got; (got = ::pread(into, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

void finding(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ixtrove::fuzz
