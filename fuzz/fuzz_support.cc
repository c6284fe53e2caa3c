/*
 * Gives a process one scratch directory, made on first use, and reads and writes whole files. I/O
 * failures caught by the stream checks end in the same abort as a broken property.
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
    // An aborted process runs no static destructors, so one with the same id may have left files
    // here.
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
  // Closing flushes the buffer, so a late write error shows only in a check made afterwards.
  out.close();
  if (!out) finding(__FILE__, __LINE__, ("cannot write " + path.string()).c_str());
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file throws here, before the stream is checked.
  Bytes bytes(fs::file_size(path));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) finding(__FILE__, __LINE__, ("cannot read " + path.string()).c_str());
  return bytes;
}

void silence_stdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

void finding(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ixtrove::fuzz
