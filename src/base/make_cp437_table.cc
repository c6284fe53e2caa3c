// Build-time program: writes the header that holds the UTF-8 form of every
// code page 437 byte: 0x80 to 0xFF as the build machine's C library converts
// them with iconv ("IBM437", else "CP437"), and the control bytes as the
// glyphs a PC draws for them (0x01 a smiling face, 0x1B a left arrow, 0x7F a
// house), except CR, LF, TAB, BS and BEL, which stay what they are.
//
// The installer looks the characters up in this table instead of calling
// iconv when it runs. The installer that ships is linked statically, and a
// static program's iconv loads the converter modules of the C library found
// on the player's machine, which only work with the very version it was built
// with: elsewhere the conversion fails or the program crashes.
//
//   make_cp437_table OUTPUT_HEADER
#include <iconv.h>

#include <cstdio>
#include <string>

namespace {

constexpr char PROGRAM[] = "make_cp437_table";

// The UTF-8 bytes of one code page 437 byte; empty when the converter has
// none, or gives something other than one character outside ASCII.
std::string convert_one(iconv_t converter, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  char out[16];
  char* in_next = in;
  std::size_t in_left = 1;
  char* out_next = out;
  std::size_t out_left = sizeof out;
  ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (::iconv(converter, &in_next, &in_left, &out_next, &out_left) == static_cast<std::size_t>(-1)) return {};
  if (::iconv(converter, nullptr, nullptr, &out_next, &out_left) == static_cast<std::size_t>(-1)) return {};
  const std::string utf8(out, static_cast<std::size_t>(out_next - out));
  // One character of two to four bytes: a lead byte, then continuation bytes.
  if (utf8.size() < 2 || utf8.size() > 4) return {};
  const auto lead = static_cast<unsigned char>(utf8[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length != utf8.size()) return {};
  for (std::size_t i = 1; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) return {};
  }
  return utf8;
}

// The glyph a PC's character set has for each byte below 0x20 (iconv gives
// the control codes for them). 0x00 is drawn blank.
constexpr char32_t CONTROL_GLYPHS[0x20] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};
constexpr char32_t DELETE_GLYPH = U'\u2302';

// Control codes that a terminal may act on in an add-on's text: line ends,
// the tab, backspace and the bell.
bool kept_control(unsigned char byte) {
  return byte == '\r' || byte == '\n' || byte == '\t' || byte == '\b' || byte == '\a';
}

std::string utf8_of(char32_t code) {
  std::string utf8;
  if (code < 0x80) {
    utf8 += static_cast<char>(code);
  } else if (code < 0x800) {
    utf8 += static_cast<char>(0xC0 | (code >> 6));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    utf8 += static_cast<char>(0xE0 | (code >> 12));
    utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  }
  return utf8;
}

// The UTF-8 bytes of one byte below 0x80.
std::string low_utf8(unsigned char byte) {
  if (byte < 0x20 && !kept_control(byte)) return utf8_of(CONTROL_GLYPHS[byte]);
  if (byte == 0x7F) return utf8_of(DELETE_GLYPH);
  return std::string(1, static_cast<char>(byte));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_HEADER\n", PROGRAM);
    return 2;
  }
  const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);
  const char* name = "IBM437";
  iconv_t converter = ::iconv_open("UTF-8", name);
  if (converter == no_converter) {
    name = "CP437";
    converter = ::iconv_open("UTF-8", name);
  }
  if (converter == no_converter) {
    std::fprintf(stderr,
                 "%s: the C library's iconv on the build machine converts neither \"IBM437\" nor \"CP437\""
                 " to UTF-8, and the installer's code page 437 table is made with it"
                 " (glibc keeps these converters in its gconv modules)\n",
                 PROGRAM);
    return 1;
  }

  std::string text =
      "// Made by make_cp437_table when the installer was built, bytes 0x80 to\n"
      "// 0xFF from the C library's iconv (\"" +
      std::string(name) +
      "\" to UTF-8). Not to be edited.\n"
      "#pragma once\n\n"
      "#include <string_view>\n\n"
      "namespace ixtrove {\n\n"
      "// The UTF-8 bytes of code page 437 byte i: the control bytes but CR, LF,\n"
      "// TAB, BS and BEL as the glyphs a PC draws for them.\n"
      "inline constexpr std::string_view CP437_UTF8[256] = {\n";
  static const char HEX[] = "0123456789ABCDEF";
  for (int byte = 0x00; byte <= 0xFF; ++byte) {
    const std::string utf8 = byte < 0x80 ? low_utf8(static_cast<unsigned char>(byte))
                                         : convert_one(converter, static_cast<unsigned char>(byte));
    if (utf8.empty()) {
      std::fprintf(stderr, "%s: iconv (\"%s\") gives no single character for code page 437 byte 0x%02X\n", PROGRAM,
                   name, byte);
      ::iconv_close(converter);
      return 1;
    }
    text += "    \"";
    for (unsigned char c : utf8) {
      text += "\\x";
      text += HEX[c >> 4];
      text += HEX[c & 0xF];
    }
    text += "\",  // 0x";
    text += HEX[byte >> 4];
    text += HEX[byte & 0xF];
    text += "\n";
  }
  text += "};\n\n}  // namespace ixtrove\n";
  ::iconv_close(converter);

  // Written whole or not at all: a failed write leaves no header behind
  // that the next build would take as made.
  const std::string path = argv[1];
  const std::string temporary = path + ".part";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "%s: cannot write %s\n", PROGRAM, temporary.c_str());
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", PROGRAM, path.c_str());
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
