#include "pack/toml_guard.h"

#include <cstdint>

namespace ixtrove {

namespace {

constexpr char32_t NOT_UTF8 = 0xFFFFFFFF;

// Whether toml++ 3.3's test for non-ASCII blanks reaches its unreachable
// branch for `c`. The test splits U+00A0..U+FEFF into blocks of 0x3FA code
// points, answers "no" at once for the blocks whose bit is set below, and
// looks the others up in a switch that handles only blocks 5 and 7.
bool reaches_blank_test_fault(char32_t c) {
  if (c < 0xA0 || c > 0xFEFF) return false;
  const std::uint64_t block = (c - 0xA0) / 0x3FA;
  if (((std::uint64_t{1} << block) & 0x7FFFFFFFFFFFF75Eull) != 0) return false;
  if (c == 0xA0 || c == 0x3000 || c == 0xFEFF) return false;
  return block != 5 && block != 7;
}

// The characters other than space and tab that the parser takes for blanks.
bool is_non_ascii_blank(char32_t c) {
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F ||
         c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

bool is_bare_key_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string code_point_name(char32_t c) {
  static const char* digits = "0123456789ABCDEF";
  std::string name;
  for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) name += digits[(c >> shift) & 15];
  return "U+" + name;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool run(TomlTextFault& fault) {
    // A byte order mark is read as no character.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    bool line_start = true;
    std::string open;  // the brackets of the arrays and inline tables open here, innermost last
    while (!at_end()) {
      const char c = text_[at_];
      if (static_cast<unsigned char>(c) >= 0x80) {
        return refuse(fault, "the character " + code_point_name(code_point(at_)) +
                                 " stands outside a string or comment, where TOML allows only ASCII");
      }
      if (c == '\n') {
        line_start = true;
        ++at_;
        continue;
      }
      if (is_blank(c) || c == '\r') {
        ++at_;
        continue;
      }
      if (c == '#') {
        while (!at_end() && text_[at_] != '\n') ++at_;
        continue;
      }
      if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
        if (!number_like(fault)) return false;
      }
      const bool header = c == '[' && line_start && open.empty();
      line_start = false;
      if (c == '"' || c == '\'') {
        if (!string(fault)) return false;
      } else if (header) {
        if (!table_header(fault)) return false;
      } else {
        // Where an array expects a value, the parser takes a '}' for the
        // start of one, against its own assumption.
        if (c == '}' && !open.empty() && open.back() == '[') {
          return refuse(fault, "a \"}\" stands in an array, where it closes nothing");
        }
        if (c == '[' || c == '{') open += c;
        if (!open.empty() && ((c == ']' && open.back() == '[') || (c == '}' && open.back() == '{'))) open.pop_back();
        ++at_;
      }
    }
    return true;
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }
  char at(std::size_t position) const { return position < text_.size() ? text_[position] : '\0'; }

  // The code point starting at `position`, NOT_UTF8 for a byte that does not
  // start one (the reader refuses those before the parser sees them).
  char32_t code_point(std::size_t position) const {
    const auto lead = static_cast<unsigned char>(text_[position]);
    if (lead < 0x80) return lead;
    const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || position + length > text_.size()) return NOT_UTF8;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text_[position + k]);
      if ((next >> 6) != 0x2) return NOT_UTF8;
      c = (c << 6) | (next & 0x3F);
    }
    return c;
  }

  bool refuse(TomlTextFault& fault, std::string what) const {
    fault = TomlTextFault{1, 1, std::move(what)};
    for (std::size_t i = 0; i < at_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++fault.line;
        fault.column = 1;
      } else if ((static_cast<unsigned char>(text_[i]) >> 6) != 0x2) {
        ++fault.column;
      }
    }
    return false;
  }

  // At a '[' that opens a table header: what follows the bracket (or the
  // two brackets of an array of tables) and its blanks must start a key or
  // close the header, or be something the parser refuses on its own.
  bool table_header(TomlTextFault& fault) {
    std::size_t next = at_ + 1;
    bool blanks = false;
    while (is_blank(at(next))) ++next, blanks = true;
    if (at(next) == '[' && !blanks) {
      ++next;
      while (is_blank(at(next))) ++next;
    } else if (at(next) == '[') {
      return true_after(next);  // "[ [": refused by the parser itself
    }
    const char c = at(next);
    if (next < text_.size() && c != ']' && c != '"' && c != '\'' && !is_bare_key_character(c) &&
        static_cast<unsigned char>(c) < 0x80) {
      at_ = next;
      return refuse(fault, "a table header must name a table right after its \"[\"");
    }
    return true_after(next);
  }

  // A value that begins with a digit or a sign is first scanned up to the
  // next blank, line end, ']', '}', ',' or '#', whatever stands between
  // (quotes included), asking of each character whether it ends the value.
  // When one space and a digit follow, the scan goes on past them (a date
  // and a time), and a lone digit there breaks an assumption of the parser.
  // Keys that begin so are scanned here too, which refuses nothing a
  // manifest can use: none of these is valid TOML.
  bool number_like(TomlTextFault& fault) {
    if (at_ < scanned_) return true;
    std::size_t end = 0;
    if (!scan_value(at_, end, fault)) return false;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (at(end) == ' ' && is_digit(at(end + 1))) {
      if (end + 2 < text_.size() && ends_value(text_[end + 2])) {
        at_ = end + 1;
        return refuse(fault, "a value that begins with a digit is followed by a space and a lone digit");
      }
      if (!scan_value(end + 1, end, fault)) return false;
    }
    scanned_ = end;
    return true;
  }

  static bool ends_value(char c) {
    return is_blank(c) || (c >= '\n' && c <= '\r') || c == ']' || c == '}' || c == ',' || c == '#';
  }

  // The scan from `from` to the character that ends the value, at `end`.
  bool scan_value(std::size_t from, std::size_t& end, TomlTextFault& fault) {
    for (end = from; end < text_.size() && !ends_value(text_[end]); ++end) {
      if (static_cast<unsigned char>(text_[end]) >= 0x80) {
        at_ = end;
        return refuse(fault, "the character " + code_point_name(code_point(end)) +
                                 " stands in a value that begins with a digit or a sign");
      }
    }
    return true;
  }

  bool true_after(std::size_t position) {
    at_ = position;
    return true;
  }

  // At the opening quote of a string of either kind.
  bool string(TomlTextFault& fault) {
    const char quote = text_[at_];
    const bool multi_line = at(at_ + 1) == quote && at(at_ + 2) == quote;
    if (!multi_line) {
      ++at_;
      while (!at_end() && text_[at_] != quote && text_[at_] != '\n') {
        // A single-line string never asks about blanks after a backslash.
        at_ += quote == '"' && text_[at_] == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] != '\n' ? 2 : 1;
      }
      if (!at_end() && text_[at_] == quote) ++at_;
      return true;
    }
    at_ += 3;
    // After a line-ending backslash the parser skips blanks and line ends,
    // asking of each character whether it is a blank.
    bool skipping = false;
    while (!at_end()) {
      const char c = text_[at_];
      if (c == quote) {
        std::size_t run = 0;
        while (run < 5 && at(at_ + run) == quote) ++run;
        at_ += run;
        if (run >= 3) return true;
        skipping = false;
        continue;
      }
      if (quote == '"' && c == '\\') {
        ++at_;
        if (at_end()) return true;
        const char escaped = text_[at_];
        if (static_cast<unsigned char>(escaped) >= 0x80 && reaches_blank_test_fault(code_point(at_))) {
          return refuse(fault, "a backslash in a multi-line string is followed by " + code_point_name(code_point(at_)) +
                                   ", which the TOML reader cannot take there");
        }
        if (is_blank(escaped) || (escaped >= '\n' && escaped <= '\r')) {
          while (is_blank(at(at_))) ++at_;
          if (!at_end() && static_cast<unsigned char>(text_[at_]) >= 0x80 &&
              reaches_blank_test_fault(code_point(at_))) {
            return refuse(fault, "a line-ending backslash in a multi-line string is followed by " +
                                     code_point_name(code_point(at_)) + ", which the TOML reader cannot take there");
          }
          skipping = true;
          continue;
        }
        skipping = false;
        ++at_;
        continue;
      }
      if (skipping && !is_blank(c) && c != '\n' && c != '\r') {
        const bool high = static_cast<unsigned char>(c) >= 0x80;
        if (high && reaches_blank_test_fault(code_point(at_))) {
          return refuse(fault, "the first character after a line-ending backslash in a multi-line string is " +
                                   code_point_name(code_point(at_)) + ", which the TOML reader cannot take there");
        }
        skipping = high && is_non_ascii_blank(code_point(at_));
      }
      // A whole character: its first byte and any continuation bytes.
      do ++at_;
      while (!at_end() && (static_cast<unsigned char>(text_[at_]) >> 6) == 0x2);
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t scanned_ = 0;  // the end of the last value scanned from a digit or sign
};

}  // namespace

bool toml_text_is_safe(std::string_view text, TomlTextFault& fault) { return Scanner(text).run(fault); }

}  // namespace ixtrove
