/*
 * Joins and trims DOS-style path text; only file_ready goes on to the file itself.
 */
#include "game/game_paths.h"

#include "journal/write_path.h"
#include "platform/platform.h"

namespace ixtrove {

std::string game_file_path(std::string_view game_dir, std::string_view name) {
  std::string path(game_dir);
  path += '\\';
  path += name;
  return path;
}

// The result views `path`'s own characters, so they must outlive it.
std::string_view last_chars(std::string_view path, std::size_t count) {
  return path.size() <= count ? path : path.substr(path.size() - count);
}

bool file_ready(const InstallContext& context, std::string_view path) { return game_file_ready(context, path); }

}  // namespace ixtrove
