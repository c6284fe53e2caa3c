// Paths into the game's installation, formed DOS style: the game directory as
// typed, one backslash, then the file's name ("C:\\GP2" + "\\GP2.EXE"). They
// become native paths only when a file is touched (platform layer).
#ifndef IXTROVE_GAME_GAME_PATHS_H_
#define IXTROVE_GAME_GAME_PATHS_H_

#include <string>
#include <string_view>

#include "journal/install_context.h"

namespace ixtrove {

// "%s\\%s": `game_dir`, a backslash, `name` ("GP2.EXE", "GAMEJAMS\\WILLIAMS.JAM").
std::string game_file_path(std::string_view game_dir, std::string_view name);

// The last `count` characters of `path` (all of it when it is shorter): the
// texts printed for files are cut from the DOS-formed path this way.
std::string_view last_chars(std::string_view path, std::size_t count);

// Presence test that also clears the file's read-only attribute when the file
// exists; the outcome of that change is not examined.
bool file_ready(const InstallContext& context, std::string_view path);

}  // namespace ixtrove

#endif  // IXTROVE_GAME_GAME_PATHS_H_
