/*
 * Compares a captured terminal screen with the installer's title band as strings with one
 * character per column: the characters shown, the foregrounds and the backgrounds, where 'G' is a
 * green cell and '.' an untouched one. The band check works out its expected rows from the
 * screen's width and hands the two rows below the band to the plain-row check.
 */
#include "support/title_band.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"

namespace ixtrove::testing {

namespace {

constexpr std::size_t BAND_WIDTH = 80;

}  // namespace

void expect_title_band(const TerminalScreen& screen) {
  // On a narrower screen the unsigned subtraction below would wrap round to a huge count, so the
  // function returns here.
  ASSERT_GE(screen.columns(), static_cast<int>(BAND_WIDTH));
  const std::size_t beyond = static_cast<std::size_t>(screen.columns()) - BAND_WIDTH;
  const std::string band_background = std::string(BAND_WIDTH, 'G') + std::string(beyond, '.');
  const std::string blank_row(static_cast<std::size_t>(screen.columns()), ' ');

  // "Ix" white, "trove" yellow, the version and the 23-character credit white,
  // the 25-character contact yellow.
  const std::string title = banner_title();
  ASSERT_EQ(title.size(), 71u);
  ASSERT_EQ(title.substr(0, 23), "Ixtrove Installer v1.70");
  EXPECT_EQ(title[46], ' ') << "the contact text begins with a blank";
  // 2 + 5 + 39 + 25 letters, one for each of the title's 71 characters.
  const std::string title_colours = "WWYYYYY" + std::string(39, 'W') + std::string(25, 'Y');

  for (int row : {1, 3}) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(screen.chars(row), blank_row);
    EXPECT_EQ(screen.backgrounds(row), band_background);
  }
  {
    SCOPED_TRACE("row 2");
    // 3 blanks, the 71 characters and 6 blanks fill the 80 columns.
    EXPECT_EQ(screen.chars(2), "   " + title + "      " + std::string(beyond, ' '));
    EXPECT_EQ(screen.backgrounds(2), band_background);
    EXPECT_EQ(screen.foregrounds(2).substr(3, title.size()), title_colours);
  }
  expect_plain_row(screen, 4, "");
  expect_plain_row(screen, 5, "");
}

void expect_plain_row(const TerminalScreen& screen, int row, std::string_view text) {
  SCOPED_TRACE("row " + std::to_string(row));
  const std::size_t columns = static_cast<std::size_t>(screen.columns());
  ASSERT_LE(text.size(), columns);
  EXPECT_EQ(screen.chars(row), std::string(text) + std::string(columns - text.size(), ' '));
  EXPECT_EQ(screen.foregrounds(row), std::string(columns, '.'));
  EXPECT_EQ(screen.backgrounds(row), std::string(columns, '.'));
}

}  // namespace ixtrove::testing
