// Where an executable image ends, as the installer tells a file that carries
// nothing behind its program from one that carries a package.
#include <gtest/gtest.h>

#include <filesystem>

#include "package/package.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::Bytes;
using testing::TempDir;

std::int64_t image_end_of(const TempDir& dir, const Bytes& bytes) {
  testing::write_file(dir.file("IMAGE"), bytes);
  File stream = File::open_native(dir.file("IMAGE"), "rb");
  return executable_image_end(stream);
}

TEST(ImageEndTest, ProgramsEndAtTheirImageAndAnythingBehindItIsSeen) {
  TempDir dir;
  std::vector<Bytes> programs = {testing::read_file(IXTROVE_BINARY)};
  const std::filesystem::path windows = IXTROVE_WINDOWS_STUB_FILE;
  if (!windows.empty() && std::filesystem::is_regular_file(windows)) programs.push_back(testing::read_file(windows));
  for (Bytes program : programs) {
    const auto size = static_cast<std::int64_t>(program.size());
    EXPECT_EQ(image_end_of(dir, program), size);
    program.resize(program.size() + 45, 0);
    EXPECT_EQ(image_end_of(dir, program), size);
  }
  // A DOS program: its header counts pages of 512 bytes and the bytes of the last.
  Bytes dos(1000, 0);
  dos[0] = 'M';
  dos[1] = 'Z';
  dos[2] = 0x10;  // 16 bytes in the last page
  dos[4] = 2;     // two pages
  EXPECT_EQ(image_end_of(dir, dos), 512 + 16);
  // Neither, or headers that point past the file: not known.
  EXPECT_EQ(image_end_of(dir, testing::bytes_of("Copy the files into your GP2 folder.\n")), -1);
  Bytes elf = testing::read_file(IXTROVE_BINARY);
  elf.resize(4096);
  EXPECT_EQ(image_end_of(dir, elf), -1);
}

}  // namespace
}  // namespace ixtrove
