// UTF-8 back to code page 437: the same table as cp437_to_utf8 (the one made
// at build time on POSIX, the system's code page 437 on Windows), read the
// other way.
#include <algorithm>
#include <array>
#include <utility>

#include "platform/platform.h"

namespace ixtrove {

bool decode_utf8(std::string_view text, char32_t& character, std::size_t& length) {
  length = 1;
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    character = lead;
    return true;
  }
  std::size_t size = 0;
  char32_t value = 0;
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
    value = (value << 6) | (next & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  character = value;
  length = size;
  return true;
}

namespace {

// Every character cp437_to_utf8 shows for a byte, with the byte, sorted by
// character; ASCII needs no lookup.
using ReverseTable = std::array<std::pair<char32_t, unsigned char>, 256>;

bool make_reverse_table(ReverseTable& table, std::size_t& count) {
  std::string every(256, '\0');
  for (int byte = 0; byte < 256; ++byte) every[static_cast<std::size_t>(byte)] = static_cast<char>(byte);
  std::string utf8;
  if (!cp437_to_utf8(every, utf8)) return false;
  count = 0;
  std::string_view rest(utf8);
  for (int byte = 0; byte < 256; ++byte) {
    char32_t character = 0;
    std::size_t length = 0;
    if (!decode_utf8(rest, character, length)) return false;
    rest.remove_prefix(length);
    if (character >= 0x80) table[count++] = {character, static_cast<unsigned char>(byte)};
  }
  if (!rest.empty()) return false;
  std::stable_sort(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(count),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

}  // namespace

bool utf8_to_cp437(std::string_view utf8, std::string& cp437, Cp437Fault& fault) {
  cp437.clear();
  ReverseTable table;
  std::size_t count = 0;
  const bool have_table = make_reverse_table(table, count);
  const auto end = table.begin() + static_cast<std::ptrdiff_t>(count);
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t character = 0;
    std::size_t length = 0;
    fault = {at, static_cast<unsigned char>(utf8[at]), true};
    if (!decode_utf8(utf8.substr(at), character, length)) {
      cp437.clear();
      return false;
    }
    fault = {at, character, false};
    if (character < 0x80) {
      cp437.push_back(static_cast<char>(character));
    } else {
      const auto found = std::lower_bound(table.begin(), end, character,
                                          [](const auto& entry, char32_t wanted) { return entry.first < wanted; });
      if (!have_table || found == end || found->first != character) {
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
