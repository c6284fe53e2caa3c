// Files made to write through: each write is on disk when it returns, so the
// journal's records need no sync of their own.
#include "platform/file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::TempDir;

#ifndef _WIN32
TEST(FileTest, AFileMadeToWriteThroughHasItsWritesOnDiskWhenTheyReturn) {
  TempDir dir;
  File through = File::create_new_native(dir.file("THROUGH"), /*buffered=*/false, /*write_through=*/true);
  ASSERT_TRUE(through);
  EXPECT_TRUE(through.writes_through());
  EXPECT_NE(::fcntl(::fileno(through.get()), F_GETFL) & O_DSYNC, 0);
  EXPECT_TRUE(through.write_at(0, "abc", 3));
  // Made exclusively like any new file.
  EXPECT_FALSE(File::create_new_native(dir.file("THROUGH"), /*buffered=*/false, /*write_through=*/true));
  // A stream's own buffer holds writes back: such a file is synced as any other.
  File buffered = File::create_new_native(dir.file("BUFFERED"), /*buffered=*/true, /*write_through=*/true);
  ASSERT_TRUE(buffered);
  EXPECT_FALSE(buffered.writes_through());
  File plain = File::create_new_native(dir.file("PLAIN"), /*buffered=*/false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain.writes_through());
  EXPECT_EQ(::fcntl(::fileno(plain.get()), F_GETFL) & O_DSYNC, 0);
}
#endif

}  // namespace
}  // namespace ixtrove
