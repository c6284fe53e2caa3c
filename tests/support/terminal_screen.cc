/*
 * Interprets a stream of terminal output and keeps the resulting grid of characters and colours.
 * feed sorts the bytes into cursor controls, escape sequences and printable characters, passing
 * the last two to control_sequence and put. These share the cursor, the pending wrap and the
 * current colours, so the result depends on the order of the bytes. What is not understood is
 * collected in unknown_ and does not stop the reading, except for a sequence cut off at the end.
 */
#include "support/terminal_screen.h"

#include <algorithm>

namespace ixtrove::testing {

namespace {

// Splits "a;b;c" into numbers; an empty field is 0.
std::vector<int> parameters(std::string_view params) {
  // Starting with one zero makes an empty string give {0}, and "12;" give {12, 0}. The digit
  // arithmetic relies on control_sequence having let through only digits and semicolons.
  std::vector<int> values{0};
  for (char ch : params) {
    if (ch == ';') {
      values.push_back(0);
    } else {
      values.back() = values.back() * 10 + (ch - '0');
    }
  }
  return values;
}

char colour_letter(int code) {
  switch (code) {
    case 39:
    case 49:
      return '.';
    case 97:
      return 'W';
    case 93:
      return 'Y';
    case 42:
      return 'G';
    default:
      return '?';
  }
}

}  // namespace

TerminalScreen::TerminalScreen(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {}

// Moves down without changing the column. On the last row the cursor stays and the grid scrolls
// instead: rotating by one row brings the old top row to the bottom, where it is blanked in the
// current colours.
void TerminalScreen::line_feed() {
  pending_wrap_ = false;
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  std::rotate(cells_.begin(), cells_.begin() + columns_, cells_.end());
  std::fill(cells_.end() - columns_, cells_.end(), Cell{' ', fg_, bg_});
}

void TerminalScreen::put(char ch) {
  if (pending_wrap_) {
    line_feed();
    column_ = 0;
  }
  cell(row_, column_) = Cell{ch, fg_, bg_};
  if (column_ + 1 < columns_) {
    ++column_;
  } else {
    // The column stays on the last cell, so a full row does not scroll until another character
    // arrives.
    pending_wrap_ = true;
  }
}

bool TerminalScreen::control_sequence(std::string_view params, char final) {
  if (params.find_first_not_of("0123456789;") != std::string_view::npos) return false;
  const std::vector<int> values = parameters(params);
  switch (final) {
    case 'J':
      // Only the parameter 2 is accepted; a bare ESC[J gives {0} and counts as unknown. The cursor
      // does not move.
      if (values.size() != 1 || values[0] != 2) return false;
      std::fill(cells_.begin(), cells_.end(), Cell{' ', fg_, bg_});
      return true;
    case 'H':
      if (values.size() > 2) return false;
      // Clamping turns a missing or zero row into 1 and a too large one into the last; on 25 rows,
      // 99 becomes index 24.
      row_ = std::clamp(values[0], 1, rows_) - 1;
      column_ = values.size() == 2 ? std::clamp(values[1], 1, columns_) - 1 : 0;
      pending_wrap_ = false;
      return true;
    case 'm':
      // Codes apply from left to right, so those before an unknown code keep their effect although
      // the sequence is reported as unknown.
      for (int code : values) {
        if (code == 0) {
          fg_ = 39;
          bg_ = 49;
        } else if ((code >= 30 && code <= 37) || code == 39 || (code >= 90 && code <= 97)) {
          fg_ = code;
        } else if ((code >= 40 && code <= 47) || code == 49 || (code >= 100 && code <= 107)) {
          bg_ = code;
        } else {
          return false;
        }
      }
      return true;
    default:
      return false;
  }
}

void TerminalScreen::feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    if (ch == '\r') {
      column_ = 0;
      pending_wrap_ = false;
    } else if (ch == '\n') {
      line_feed();
    } else if (ch == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
      // No final byte in this call: the rest is recorded as unknown, not held over, so a sequence
      // must arrive whole in one feed.
      if (end == bytes.size()) {
        unknown_.emplace_back(bytes.substr(i));
        return;
      }
      if (!control_sequence(bytes.substr(i + 2, end - i - 2), bytes[end])) {
        unknown_.emplace_back(bytes.substr(i, end - i + 1));
      }
      // Leaves i on the final byte; the loop's increment then steps past it.
      i = end;
    } else if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) {
      put(ch);
    } else {
      unknown_.emplace_back(1, ch);
    }
  }
}

std::string TerminalScreen::chars(int row) const {
  std::string text;
  for (int column = 0; column < columns_; ++column) text += cell(row - 1, column).ch;
  return text;
}

std::string TerminalScreen::foregrounds(int row) const {
  std::string text;
  for (int column = 0; column < columns_; ++column) text += colour_letter(cell(row - 1, column).fg);
  return text;
}

std::string TerminalScreen::backgrounds(int row) const {
  std::string text;
  for (int column = 0; column < columns_; ++column) text += colour_letter(cell(row - 1, column).bg);
  return text;
}

}  // namespace ixtrove::testing
