#include "game/game_version.h"

#include <cstring>
#include <string>

#include "console/console.h"
#include "game/game_paths.h"
#include "package/little_endian.h"
#include "platform/file.h"

namespace ixtrove {

GameVersion detect_game_version(std::string_view game_dir) {
  File exe = File::open(game_file_path(game_dir, "GP2.EXE"), "rb");
  if (!exe) {
    console_print("...Missing!\n");
    return GAME_VERSION_NONE;
  }
  if (exe.size() < GAME_EXE_MIN_LENGTH) {
    console_print("...Damaged!\n");
    return GAME_VERSION_NONE;
  }
  for (std::size_t index = 0; index < BUILD_SIGNATURES.size(); ++index) {
    const BuildSignature& row = BUILD_SIGNATURES[index];
    std::uint8_t marker[2];
    // A marker cut off by the end of the file matches nothing.
    if (!exe.seek(row.marker_offset) || !exe.read_exact(marker, sizeof marker)) continue;
    if (load_le16(marker) != row.marker) continue;

    char name[30] = {};
    if (exe.seek(row.marker_offset - row.name_back)) exe.read(name, row.name_length);
    std::string line = "...";
    line.append(name, strnlen(name, row.name_length));
    line += '\n';
    console_print(line);
    return static_cast<GameVersion>(index);
  }
  console_print("...Unsupported Version!\n");
  return GAME_VERSION_NONE;
}

}  // namespace ixtrove
