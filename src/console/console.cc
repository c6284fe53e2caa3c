#include "console/console.h"

#include <cstdio>

#include "base/code_page.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

constexpr int BAND_WIDTH = 80;
constexpr int TITLE_COLUMN = 4;  // the title starts in column 4 of the middle row

// The title's pieces and their colours. The wording of the credit and the
// contact is ours; their lengths keep the title at 71 characters.
constexpr std::string_view TITLE_IX = "Ix";
constexpr std::string_view TITLE_TROVE = "trove";
constexpr std::string_view TITLE_VERSION = " Installer v1.70";
constexpr std::string_view TITLE_CREDIT = " by the Ixtrove authors";
constexpr std::string_view TITLE_CONTACT = " - see README for contact";
static_assert(TITLE_CREDIT.size() == 23 && TITLE_CONTACT.size() == 25);
constexpr std::size_t TITLE_LENGTH =
    TITLE_IX.size() + TITLE_TROVE.size() + TITLE_VERSION.size() + TITLE_CREDIT.size() + TITLE_CONTACT.size();
static_assert(TITLE_LENGTH == 71 && TITLE_COLUMN - 1 + TITLE_LENGTH <= BAND_WIDTH);

// Colours are reset first, so that clearing paints no colour left behind.
constexpr std::string_view CLEAR_SCREEN = "\x1b[0m\x1b[2J\x1b[H";
constexpr std::string_view BACKGROUND_GREEN = "\x1b[42m";
constexpr std::string_view BRIGHT_WHITE = "\x1b[97m";
constexpr std::string_view BRIGHT_YELLOW = "\x1b[93m";
constexpr std::string_view RESET = "\x1b[0m";

void write_raw(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Asked once: the answer holds for the whole run.
bool output_is_terminal() {
  static const bool terminal = stdout_is_terminal();
  return terminal;
}

TerminalCharset output_charset() {
  static const TerminalCharset charset = terminal_charset();
  return charset;
}

// An add-on's text for a terminal whose character set is not known: every
// control byte but CR, LF, TAB, BS and BEL, and 0x7F, becomes '?', so that
// the text cannot drive the terminal (clear it, set its title, ...).
std::string without_control_codes(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = c == '\r' || c == '\n' || c == '\t' || c == '\b' || c == '\a';
    if ((byte < 0x20 && !kept) || byte == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace

void console_print(std::string_view text) { write_raw(text); }

void console_explain(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void print_package_text(std::string_view text) {
  if (output_is_terminal()) {
    switch (output_charset()) {
      case TERMINAL_CHARSET_UTF8: {
        std::string utf8;
        if (cp437_to_utf8(text, utf8)) return write_raw(utf8);
        break;
      }
      case TERMINAL_CHARSET_WIDE:
        if (write_console_cp437(text)) return;
        break;
      case TERMINAL_CHARSET_AS_IS:
        break;
    }
    return write_raw(without_control_codes(text));
  }
  write_raw(text);
}

bool key_wait_wanted(bool console_owned_alone, bool stdin_redirected, bool stdout_redirected) {
  return console_owned_alone && !stdin_redirected && !stdout_redirected;
}

void hold_window_if_alone() {
  if (!key_wait_wanted(console_owned_alone(), !stdin_is_terminal(), !output_is_terminal())) return;
  write_raw("Press any key to close this window.");
  std::fflush(stdout);
  wait_for_key();
}

std::string banner_title() {
  std::string title;
  title.append(TITLE_IX).append(TITLE_TROVE).append(TITLE_VERSION).append(TITLE_CREDIT).append(TITLE_CONTACT);
  return title;
}

std::string banner_text() {
  // Each row is printed whole and ended by the terminal's own line end, so a
  // terminal wider than 80 columns shows the same band; colours are reset
  // before each line end so that no line end paints a cell.
  const std::string blank_row(BAND_WIDTH, ' ');
  const std::string lead(TITLE_COLUMN - 1, ' ');
  const std::string trail(BAND_WIDTH - lead.size() - TITLE_LENGTH, ' ');
  std::string band(CLEAR_SCREEN);
  band.append(BACKGROUND_GREEN).append(blank_row).append(RESET).append("\r\n");
  band.append(BACKGROUND_GREEN).append(lead);
  band.append(BRIGHT_WHITE).append(TITLE_IX);
  band.append(BRIGHT_YELLOW).append(TITLE_TROVE);
  band.append(BRIGHT_WHITE).append(TITLE_VERSION).append(TITLE_CREDIT);
  band.append(BRIGHT_YELLOW).append(TITLE_CONTACT);
  band.append(trail).append(RESET).append("\r\n");
  band.append(BACKGROUND_GREEN).append(blank_row).append(RESET).append("\r\n");
  band.append("\r\n\r\n");  // rows 4 and 5 stay empty; output goes on in row 6
  return band;
}

bool band_wanted(bool stdout_terminal, std::string_view no_color, std::string_view term) {
  return stdout_terminal && no_color.empty() && term != "dumb";
}

void show_banner() {
  if (!band_wanted(output_is_terminal(), environment_value("NO_COLOR"), environment_value("TERM"))) return;
  write_raw(banner_text());
}

std::string usage_base_name(std::string_view program_path) {
  std::string_view name = program_path;
  std::size_t cut = name.find_last_of("\\/:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name.substr(0, 8));
}

void show_usage(std::string_view program_path) {
  const std::string base = usage_base_name(program_path);
  std::string text = "\nUsage: " + base + " [GP2 directory] [Options]\n\n";
  text +=
      "        -D   No Car/Driver Data\n"
      "        -G   No Game Settings\n"
      "        -C   No Car Jams\n"
      "        -H   No Helmet Jam\n"
      "        -W   No Wheel Jams\n"
      "        -J   No Other Jams\n"
      "        -P   No Cockpits\n"
      "        -S   No Sound Effects\n"
      "        -U   Undo Last Install\n"
      "        -F   Display File Contents\n"
      "        -?   Help\n\n";
  text += "Eg: " + base + " C:\\GAMES\\GP2 -G -S\n\n";
  write_raw(text);
}

void print_error(int flag) { write_raw(flag != 0 ? "Error!\n" : "Error!"); }

void print_done(int flag) { write_raw(flag != 0 ? "Done!\n" : "Done!"); }

void print_progress() { write_raw("."); }

}  // namespace ixtrove
