/*
 * Converts text between code page 437 and UTF-8 through the one generated table CP437_UTF8.
 * Towards UTF-8 the byte is the index; the way back searches a sorted reverse table, built on
 * first use by running decode_utf8 over the same entries, so the two directions cannot disagree.
 */
#include "base/code_page.h"

#include <algorithm>
#include <array>
#include <utility>

#include "cp437_table.h"

namespace ixtrove {

bool cp437_to_utf8(std::string_view text, std::string& utf8) {
  // `text` must not view `utf8`, which is emptied before `text` is read.
  utf8.clear();
  utf8.reserve(text.size());
  for (const char c : text) utf8.append(CP437_UTF8[static_cast<unsigned char>(c)]);
  return true;
}

bool decode_utf8(std::string_view text, char32_t& character, std::size_t& length) {
  // On failure the length stays 1 and `character` is left untouched.
  length = 1;
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    character = lead;
    return true;
  }
  std::size_t size = 0;
  char32_t value = 0;
  // The smallest value that needs this many bytes; anything below it is an overlong form, as C1
  // 81, which would give 0x41.
  char32_t lowest = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2, value = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, value = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, value = lead & 0x07, lowest = 0x10000;
  } else {
    return false;
  }
  if (text.size() < size) return false;
  for (std::size_t i = 1; i < size; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) | 0x29 =
    // 0xE9.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  character = value;
  length = size;
  return true;
}

namespace {

// Every character of the table above ASCII, with its byte, sorted by
// character; ASCII needs no lookup.
struct ReverseTable {
  std::array<std::pair<char32_t, unsigned char>, 256> entries{};
  std::size_t count = 0;
};

ReverseTable make_reverse_table() {
  ReverseTable table;
  for (int byte = 0; byte < 256; ++byte) {
    char32_t character = 0;
    std::size_t length = 0;
    // Bytes drawn as ASCII stay out, so the blank shown for 0x00 converts back to 0x20.
    if (decode_utf8(CP437_UTF8[byte], character, length) && character >= 0x80) {
      table.entries[table.count++] = {character, static_cast<unsigned char>(byte)};
    }
  }
  // Only the filled part is sorted, as lower_bound needs; were two bytes to share a character, the
  // lower byte would be found.
  std::stable_sort(table.entries.begin(), table.entries.begin() + static_cast<std::ptrdiff_t>(table.count),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return table;
}

}  // namespace

bool utf8_to_cp437(std::string_view utf8, std::string& cp437, Cp437Fault& fault) {
  static const ReverseTable table = make_reverse_table();
  const auto begin = table.entries.begin();
  const auto end = begin + static_cast<std::ptrdiff_t>(table.count);
  cp437.clear();
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t character = 0;
    std::size_t length = 0;
    if (!decode_utf8(utf8.substr(at), character, length)) {
      // `length` is not used here: the fault reports the single byte at `at`.
      fault = {at, static_cast<unsigned char>(utf8[at]), true};
      cp437.clear();
      return false;
    }
    if (character < 0x80) {
      cp437.push_back(static_cast<char>(character));
    } else {
      const auto found = std::lower_bound(begin, end, character,
                                          [](const auto& entry, char32_t wanted) { return entry.first < wanted; });
      if (found == end || found->first != character) {
        fault = {at, character, false};
        cp437.clear();
        return false;
      }
      cp437.push_back(static_cast<char>(found->second));
    }
    at += length;
  }
  return true;
}

}  // namespace ixtrove
