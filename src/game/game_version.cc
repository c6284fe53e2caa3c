#include "game/game_version.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/byte_order.h"
#include "console/console.h"
#include "game/game_paths.h"
#include "journal/write_path.h"

namespace ixtrove {

namespace {

// Every build's marker and name lie in one short stretch near the end of
// GP2.EXE, which is read in one go: [SIGNATURES_BEGIN, SIGNATURES_END).
constexpr std::int64_t SIGNATURES_BEGIN = [] {
  std::int64_t begin = BUILD_SIGNATURES[0].marker_offset;
  for (const BuildSignature& row : BUILD_SIGNATURES) {
    begin = std::min<std::int64_t>(begin, row.marker_offset - row.name_back);
  }
  return begin;
}();
constexpr std::int64_t SIGNATURES_END = [] {
  std::int64_t end = 0;
  for (const BuildSignature& row : BUILD_SIGNATURES) {
    end = std::max<std::int64_t>(end, row.marker_offset + 2);
    end = std::max<std::int64_t>(end, row.marker_offset - row.name_back + row.name_length);
  }
  return end;
}();
static_assert(SIGNATURES_BEGIN >= 0 && SIGNATURES_BEGIN < GAME_EXE_MIN_LENGTH);

}  // namespace

GameVersion detect_game_version(const InstallContext& context, std::string_view game_dir) {
  // The run's own open GP2.EXE: the bytes looked at here are those the
  // patches change.
  PlacedWrites exe;
  if (!exe.open(context, game_file_path(game_dir, "GP2.EXE"), /*update=*/false)) {
    console_print("...Missing!\n");
    return GAME_VERSION_NONE;
  }
  const std::int64_t length = exe.size();
  if (length < GAME_EXE_MIN_LENGTH) {
    console_print("...Damaged!\n");
    return GAME_VERSION_NONE;
  }
  // The stretch as far as the file reaches; a file that cannot be read
  // matches no build.
  std::array<std::uint8_t, SIGNATURES_END - SIGNATURES_BEGIN> stretch{};
  std::int64_t end = std::min(length, SIGNATURES_END);
  if (!exe.read(static_cast<std::uint32_t>(SIGNATURES_BEGIN), stretch.data(),
                static_cast<std::size_t>(end - SIGNATURES_BEGIN))) {
    end = SIGNATURES_BEGIN;
  }
  for (std::size_t index = 0; index < BUILD_SIGNATURES.size(); ++index) {
    const BuildSignature& row = BUILD_SIGNATURES[index];
    // A marker cut off by the end of the file matches nothing.
    if (row.marker_offset + 2 > end) continue;
    if (load_le16(stretch.data() + (row.marker_offset - SIGNATURES_BEGIN)) != row.marker) continue;

    // The name is what of it lies within the file.
    const std::int64_t name_at = row.marker_offset - row.name_back;
    const std::int64_t name_end = std::min<std::int64_t>(end, name_at + row.name_length);
    const auto* name = reinterpret_cast<const char*>(stretch.data() + (name_at - SIGNATURES_BEGIN));
    std::string line = "...";
    line.append(name, strnlen(name, static_cast<std::size_t>(name_end - name_at)));
    line += '\n';
    console_print(line);
    return static_cast<GameVersion>(index);
  }
  console_print("...Unsupported Version!\n");
  return GAME_VERSION_NONE;
}

}  // namespace ixtrove
