// The rules for a file name from a package, which the installer and
// ixtrove-pack both apply.
#ifndef IXTROVE_BASE_DOS_NAME_H_
#define IXTROVE_BASE_DOS_NAME_H_

#include <string_view>

namespace ixtrove {

// A name that can stand for a file inside GAMEJAMS, and stands for the same
// file on every system, judged up to its first NUL: not empty, not "." or "..",
// free of '\', '/', ':', bytes below 0x20 and ? * < > | ", not ending in '.' or
// ' ', and not a device name (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9,
// CONIN$, CONOUT$ in any case, judged on the part before the first dot, which
// must not end in a blank either; so no jam is ever named as a temporary file
// of the installer, J .$ and the like). Bytes 0x80 and above are allowed: DOS
// code page names.
bool is_plain_file_name(std::string_view name);

}  // namespace ixtrove

#endif  // IXTROVE_BASE_DOS_NAME_H_
