// A manifest path that names a directory: the directory opens as a file on
// POSIX systems and tells an absurd length (found by fuzzing: the tool
// aborted on the allocation).
#include <gtest/gtest.h>

#include "tools/pack_fixture.h"

namespace ixtrove {
namespace {

using testing::AddonDir;

TEST(ManifestDirectoryTest, APathNamingADirectoryCannotBeRead) {
  AddonDir addon;
  for (const std::string path : {".", "/"}) {
    const std::string manifest = addon.manifest("[[car_jams]]\nname = \"A.JAM\"\nfile = \"" + path + "\"\n");
    auto result = testing::pack({"build", manifest, "-o", addon.file("out.exe"), "--stub", addon.file("stub.exe")});
    EXPECT_EQ(result.exit_code, 1) << path;
    EXPECT_EQ(result.err, manifest + ":3:8: car_jams entry 1: cannot read \"" + path + "\"\n") << path;
  }
}

}  // namespace
}  // namespace ixtrove
