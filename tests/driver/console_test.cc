/*
 * Prints each status text into a capture and checks that argument 1 adds a line end and 0 does
 * not.
 */
#include "driver/console.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::ConsoleCapture;

TEST(ConsoleTest, StatusTextsWithAndWithoutLineEnd) {
  ConsoleCapture capture;
  print_done(0);
  print_done(1);
  print_error(0);
  print_error(1);
  print_progress();
  EXPECT_EQ(capture.text(), "Done!Done!\nError!Error!\n.");
}

}  // namespace
}  // namespace ixtrove
