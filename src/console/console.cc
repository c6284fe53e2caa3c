#include "console/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
constexpr std::string_view TITLE_CONTACT = " - README section Contact";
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

// Bytes as they stand (an add-on's text: its line ends are its own).
void write_bytes(std::string_view text) { write_stdout_bytes(text); }

// The installer's own text: each LF is the system's line end.
void write_raw(std::string_view text) {
  if (NATIVE_LINE_END == "\n") return write_bytes(text);
  std::string native;
  native.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') {
      native.append(NATIVE_LINE_END);
    } else {
      native += c;
    }
  }
  write_bytes(native);
}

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

namespace {

// What could not be done, as "could not <verb>" reads.
const char* failed_verb(Operation operation) {
  switch (operation) {
    case Operation::NONE:
      return "";
    case Operation::OPEN:
      return "open";
    case Operation::CREATE:
      return "create";
    case Operation::READ:
      return "read";
    case Operation::WRITE:
      return "write";
    case Operation::SEEK:
      return "move in";
    case Operation::RENAME:
      return "rename";
    case Operation::REMOVE:
      return "remove";
    case Operation::RESIZE:
      return "resize";
    case Operation::SYNC:
      return "write out";
    case Operation::CLOSE:
      return "close";
    case Operation::MAKE_DIRECTORY:
      return "make folder";
    case Operation::MAKE_WRITABLE:
      return "make writable";
    case Operation::JOURNAL:
      return "record";
    case Operation::CHECK:
      return "check";
  }
  return "change";
}

// Whether a refusal of `operation` is the folder's (a name made, renamed or
// removed there) rather than the file's own.
bool folder_operation(Operation operation) {
  return operation == Operation::CREATE || operation == Operation::RENAME || operation == Operation::REMOVE ||
         operation == Operation::MAKE_DIRECTORY || operation == Operation::JOURNAL;
}

// What the player can do about the system's error `error`; "" where there is
// nothing to add to the system's own words.
std::string advice(const Status& status) {
  switch (status.error) {
    case EACCES:
    case EPERM:
      return folder_operation(status.operation)
                 ? "the folder is read-only (or not yours): make it writable, then start the installer again"
                 : "the file is read-only (or not yours): make it writable, then start the installer again";
    case EROFS:
      return "the disk is read-only";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "the disk is full: free some space, then start the installer again";
    case EFBIG:
      return "the file would grow beyond what the disk or the system allows: free some space or lift the limit";
    case ENOTDIR:
      return "a part of that path is a file where a folder belongs: move the file away, then start the installer "
             "again";
    case EISDIR:
      return "it is a folder where a file belongs";
    case EEXIST:
      if (status.operation == Operation::MAKE_DIRECTORY) {
        return "a file has the name of the folder the installer makes: move the file away, then start the "
               "installer again";
      }
      return "something else has that name already: move it away, then start the installer again";
    case ENOENT:
      return "it is missing";
#ifdef ETXTBSY
    case ETXTBSY:
#endif
    case EBUSY:
      return "the file is in use: close the game, then start the installer again";
    case ELOOP:
      return "it is a link, which the installer does not follow";
    case EIO:
      return "the disk could not be read or written: check the disk";
    case EMFILE:
    case ENFILE:
      return "too many files are open";
    default:
      return {};
  }
}

}  // namespace

std::vector<std::string> failure_reason(const Status& status) {
  if (status.ok()) return {};
  std::string line;
  if (!status.path.empty()) line = status.path + ": ";
  if (status.error == 0) {
    if (status.operation == Operation::READ) {
      line += "ends early";
    } else if (status.operation == Operation::CHECK) {
      line += "is not as this installer expects";
    } else {
      line += std::string("could not ") + failed_verb(status.operation);
    }
    return {line};
  }
  line += std::string("could not ") + failed_verb(status.operation) + ": " + std::strerror(status.error);
  std::vector<std::string> lines = {line};
  if (std::string what = advice(status); !what.empty()) {
    what[0] = static_cast<char>(what[0] - 'a' + 'A');
    lines.push_back(what + ".");
  }
  return lines;
}

void explain_lines(const std::vector<std::string>& lines, std::string_view indent) {
  std::string text;
  for (const std::string& line : lines) {
    text.append(indent).append(line).append("\n");
  }
  if (!text.empty()) console_explain(text);
}

void explain_failure(const Status& status, std::string_view indent) { explain_lines(failure_reason(status), indent); }

void print_package_text(std::string_view text) {
  if (output_is_terminal()) {
    switch (output_charset()) {
      case TERMINAL_CHARSET_UTF8: {
        std::string utf8;
        if (cp437_to_utf8(text, utf8)) return write_bytes(utf8);
        break;
      }
      case TERMINAL_CHARSET_WIDE:
        if (write_console_cp437(text)) return;
        break;
      case TERMINAL_CHARSET_AS_IS:
        break;
    }
    return write_bytes(without_control_codes(text));
  }
  write_bytes(text);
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

void show_usage(std::string_view program_path, bool bare) {
  const std::string base = usage_base_name(program_path);
  std::string text = "\nUsage: " + base + " [GP2 directory] [Options]\n";
  if (bare) text += "       " + base + " ADDON.EXE [GP2 directory] [Options]\n";
  text += "\n";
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
      "        -L   List Installs\n"
      "        -F   Display File Contents\n"
      "        -?   Help\n\n";
  text += "Eg: " + base + " C:\\GAMES\\GP2 -G -S\n\n";
  write_raw(text);
}

void show_version() {
  std::string line;
  line.append(TITLE_IX).append(TITLE_TROVE).append(TITLE_VERSION).append("\n");
  write_raw(line);
}

void print_error(int flag) { write_raw(flag != 0 ? "Error!\n" : "Error!"); }

void print_done(int flag) { write_raw(flag != 0 ? "Done!\n" : "Done!"); }

void print_progress() { write_raw("."); }

}  // namespace ixtrove
