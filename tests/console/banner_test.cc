#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "support/terminal_screen.h"
#include "support/title_band.h"

namespace ixtrove {
namespace {

using testing::TerminalScreen;

// The band's checks are only as good as the model's line ends: a full row
// must not wrap by itself, and \r\n after it must not add an empty row.
TEST(TerminalScreenTest, WrapsLikeAVtTerminal) {
  TerminalScreen screen(80, 5);
  screen.feed(std::string(80, 'a') + "\r\n" + std::string(81, 'b') + "\nc");
  EXPECT_EQ(screen.chars(1), std::string(80, 'a'));
  EXPECT_EQ(screen.chars(2), std::string(80, 'b'));
  EXPECT_EQ(screen.chars(3), "b" + std::string(79, ' '));
  EXPECT_EQ(screen.chars(4), " c" + std::string(78, ' '));
  EXPECT_TRUE(screen.unknown().empty());
}

TEST(BannerTest, DrawsTheBandAtTheTopOfAClearedScreen) {
  for (int columns : {80, 81, 120}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    TerminalScreen screen(columns, 25);
    // Leftovers everywhere, cursor on the last row with a wrap pending.
    for (int row = 1; row < 25; ++row) screen.feed(std::string(static_cast<std::size_t>(columns), 'x') + "\r\n");
    screen.feed(std::string(static_cast<std::size_t>(columns), 'x'));

    screen.feed(banner_text() + "Next line\r\n");

    EXPECT_TRUE(screen.unknown().empty());
    testing::expect_title_band(screen);
    testing::expect_plain_row(screen, 6, "Next line");
    for (int row = 7; row <= 25; ++row) testing::expect_plain_row(screen, row, "");
    EXPECT_EQ(screen.cursor_row(), 7);
    EXPECT_EQ(screen.cursor_column(), 1);
  }
}

}  // namespace
}  // namespace ixtrove
