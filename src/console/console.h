// Everything the installer tells the user. The title band goes to the
// terminal only; every other text goes to standard output as plain text.
#ifndef IXTROVE_CONSOLE_CONSOLE_H_
#define IXTROVE_CONSOLE_CONSOLE_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace ixtrove {

// The title band, drawn once at the start of every run when standard output
// is a terminal; when it is redirected, or the user asks for plain output, no
// byte of the band reaches it.
void show_banner();
// The usage text, naming the installer by the base name of `program_path`.
// That of an installer that carries no add-on (`bare`) shows in one more
// line how it applies an add-on's installer named first.
void show_usage(std::string_view program_path, bool bare = false);
// "Ixtrove Installer v1.70": the one line of --version.
void show_version();
// "Error!" / "Done!", then a line end when `flag` is not 0.
void print_error(int flag);
void print_done(int flag);
// One progress dot, no line end.
void print_progress();

// Plain text to standard output, written as it stands.
void console_print(std::string_view text);
// Plain text to standard error: why a run stopped or what it could not do,
// beside the status lines (which stay on standard output as they are). A run
// that succeeds writes none. Standard output is flushed first, so that on a
// terminal the explanation comes below the line it explains.
void console_explain(std::string_view text);
// Why a call failed, for the player: the file as it lies in the game
// directory, what could not be done to it and the system's reason, then,
// where it helps, what to do ("the disk is full: free some space, then start
// the installer again"). One line each, without line ends or indent.
std::vector<std::string> failure_reason(const Status& status);
// Each line of `lines` on standard error after `indent` (four blanks read
// under a status line that begins with two).
void explain_lines(const std::vector<std::string>& lines, std::string_view indent = "    ");
// failure_reason of `status` on standard error under its status line;
// nothing for a success.
void explain_failure(const Status& status, std::string_view indent = "    ");
// Text taken from the package (its message, jam names): code page 437, as
// DOS authors wrote it. On a terminal it is shown in the terminal's character
// set (converted to UTF-8 when the locale's codeset is UTF-8, drawn as code
// page 437 on a Windows console) and never drives the terminal: its control
// bytes but CR, LF, TAB, BS and BEL, and 0x7F, are shown as the glyphs a PC
// draws for them, or as '?' where the character set is not known. Anywhere
// else its bytes are written as they stand.
void print_package_text(std::string_view text);

// The last thing of a run: when the installer's console window is its own
// alone (started from Explorer on Windows) and neither standard input nor
// standard output is redirected, says "Press any key to close this window."
// and waits for a key, so that the window does not close unread.
void hold_window_if_alone();
// The decision of hold_window_if_alone.
bool key_wait_wanted(bool console_owned_alone, bool stdin_redirected, bool stdout_redirected);

// The bytes of the title band as drawn on an ANSI/VT terminal: clear screen,
// three rows of 80 green cells with the title on the middle one, colours
// reset, then the cursor moved to the start of the sixth row.
std::string banner_text();
// Whether the band is drawn: on a terminal only, and not when NO_COLOR is set
// to a non-empty value or TERM is "dumb" (values as in the environment, ""
// when unset).
bool band_wanted(bool stdout_terminal, std::string_view no_color, std::string_view term);
// The title shown on the band's middle row, without colours.
std::string banner_title();
// The installer's name as the usage text shows it: the file name without
// drive, directory and extension, cut to 8 characters.
std::string usage_base_name(std::string_view program_path);

}  // namespace ixtrove

#endif  // IXTROVE_CONSOLE_CONSOLE_H_
