// Shared by the fuzz targets: a scratch directory of the process's own, whole
// files written and read back, and the check that turns a broken property
// into a finding (libFuzzer saves the input that aborts).
#ifndef IXTROVE_FUZZ_FUZZ_SUPPORT_H_
#define IXTROVE_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ixtrove::fuzz {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory for this process (in /dev/shm when there is one),
// removed when the process ends normally.
const std::filesystem::path& scratch_dir();

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Bytes read_bytes(const std::filesystem::path& path);

// The installer's status lines go nowhere; libFuzzer reports on stderr.
void silence_stdout();

// What `work` writes to standard output (its file descriptor goes to a file
// of the scratch directory meanwhile).
std::string stdout_of(const std::function<void()>& work);

[[noreturn]] void finding(const char* file, int line, const char* what);

}  // namespace ixtrove::fuzz

// Aborts with the broken property when `condition` does not hold.
#define FUZZ_EXPECT(condition) \
  ((condition) ? static_cast<void>(0) : ::ixtrove::fuzz::finding(__FILE__, __LINE__, #condition))

#endif  // IXTROVE_FUZZ_FUZZ_SUPPORT_H_
