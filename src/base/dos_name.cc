#include "base/dos_name.h"

namespace ixtrove {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

bool is_dos_device(std::string_view base) {
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (same_ignoring_case(base, device)) return true;
  }
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    std::string_view stem = base.substr(0, 3);
    return same_ignoring_case(stem, "COM") || same_ignoring_case(stem, "LPT");
  }
  return false;
}

// The console's own names, which Windows opens as devices too.
bool is_console_name(std::string_view base) {
  return same_ignoring_case(base, "CONIN$") || same_ignoring_case(base, "CONOUT$");
}

// Bytes Windows refuses in a file name (besides the separators and ':').
bool has_refused_byte(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return name.find_first_of("?*<>|\"") != std::string_view::npos;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("\\/:") != std::string_view::npos || has_refused_byte(name)) return false;
  // Windows drops a trailing dot or blank, so "CAR1.JAM." would replace CAR1.JAM.
  if (name.back() == '.' || name.back() == ' ') return false;
  std::string_view base = name.substr(0, name.find('.'));
  // "CON .JAM" opens the console on Windows; and the installer's temporary
  // files are named so ("J .$"), which no jam may then be.
  if (!base.empty() && base.back() == ' ') return false;
  return !is_dos_device(base) && !is_console_name(base);
}

}  // namespace ixtrove
