// A small model of an ANSI/VT terminal screen, enough to read back what the
// installer draws: printable characters, \r, \n, ESC[2J, ESC[H (with optional
// row;column), and SGR colour codes. A character written in the last column
// leaves the cursor there with a pending wrap; the next printable character
// goes to column 1 of the next row, scrolling at the bottom. \r and \n clear a
// pending wrap. Erasing paints the current background, as xterm does.
#ifndef IXTROVE_TESTS_SUPPORT_TERMINAL_SCREEN_H_
#define IXTROVE_TESTS_SUPPORT_TERMINAL_SCREEN_H_

#include <string>
#include <string_view>
#include <vector>

namespace ixtrove::testing {

class TerminalScreen {
 public:
  TerminalScreen(int columns, int rows);

  void feed(std::string_view bytes);

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // 1-based, like the terminal's own addressing.
  int cursor_row() const { return row_ + 1; }
  int cursor_column() const { return column_ + 1; }

  // One character per cell of a row (1-based), trailing blanks included.
  std::string chars(int row) const;
  // One letter per cell of a row for its foreground and its background:
  // '.' default, 'W' bright white, 'Y' bright yellow, 'G' green, '?' other.
  std::string foregrounds(int row) const;
  std::string backgrounds(int row) const;

  // Every byte or sequence the model does not know, in order of arrival.
  const std::vector<std::string>& unknown() const { return unknown_; }

 private:
  struct Cell {
    char ch = ' ';
    int fg = 39;
    int bg = 49;
  };

  Cell& cell(int row, int column) { return cells_[static_cast<std::size_t>(row * columns_ + column)]; }
  const Cell& cell(int row, int column) const { return cells_[static_cast<std::size_t>(row * columns_ + column)]; }
  void line_feed();
  void put(char ch);
  // Handles the sequence ESC '[' params final; returns false when unknown.
  bool control_sequence(std::string_view params, char final);

  int columns_;
  int rows_;
  std::vector<Cell> cells_;
  int row_ = 0;
  int column_ = 0;
  bool pending_wrap_ = false;
  int fg_ = 39;
  int bg_ = 49;
  std::vector<std::string> unknown_;
};

}  // namespace ixtrove::testing

#endif  // IXTROVE_TESTS_SUPPORT_TERMINAL_SCREEN_H_
