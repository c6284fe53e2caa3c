// Checks of the installer's title band as it appears on a terminal screen.
#ifndef IXTROVE_TESTS_SUPPORT_TITLE_BAND_H_
#define IXTROVE_TESTS_SUPPORT_TITLE_BAND_H_

#include <string_view>

#include "support/terminal_screen.h"

namespace ixtrove::testing {

// Rows 1 to 3 hold the band: 80 green cells each, the rest of a wider row
// untouched; row 2 has the title from column 4 in bright white and bright
// yellow. Rows 4 and 5 are empty.
void expect_title_band(const TerminalScreen& screen);

// `row` shows `text` from column 1 in default colours, and nothing else.
void expect_plain_row(const TerminalScreen& screen, int row, std::string_view text);

}  // namespace ixtrove::testing

#endif  // IXTROVE_TESTS_SUPPORT_TITLE_BAND_H_
