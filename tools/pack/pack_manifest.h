// The add-on author's manifest: a TOML file that names every body of a
// package, read into the contents the package writer stores.
//
//   message = "..."  or  message_file = "README.TXT"
//   car_driver_data = "carset.dat"        (2483 bytes)
//   game_settings = "settings.dat"        (104 bytes)
//   [[car_jams]] / [helmet_jam] / [[wheel_jams]] / [[other_jams]]
//       name, file (scrambled as in GAMEJAMS; plain = true for an unscrambled
//       one) or code (stored run-length code as it stands),
//       packed = true/false or the stored flag byte, tag = 0..255
//   [[cockpits]]      detail = "high"/"low", picture, tables (1580 bytes)
//   [[sound_effects]] slot = 0..99, file
//
// Paths are relative to the manifest's directory.
#ifndef IXTROVE_TOOLS_PACK_PACK_MANIFEST_H_
#define IXTROVE_TOOLS_PACK_PACK_MANIFEST_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/package_writer.h"

namespace ixtrove {

// The longest message text; the stored block adds its zero byte.
constexpr std::size_t MESSAGE_TEXT_MAX = 65534;
constexpr std::size_t JAM_NAME_MAX = 255;
constexpr std::size_t SECTION_ENTRIES_MAX = 255;

// Reads the manifest at `manifest_path` and every file it names. On failure
// `errors` holds one line per fault, each beginning "PATH:LINE:COLUMN: " with
// the place in the manifest it comes from ("PATH: " where there is none).
bool read_manifest(const std::string& manifest_path, PackageContents& contents, std::vector<std::string>& errors);

// Whether a jam of these unscrambled bytes is stored packed when the manifest
// leaves the choice open: when its code is shorter than the bytes.
bool packs_smaller(std::span<const std::uint8_t> jam);

// The bytes of a whole file at a native path.
bool read_whole_file(const std::string& native_path, ByteString& bytes);

}  // namespace ixtrove

#endif  // IXTROVE_TOOLS_PACK_PACK_MANIFEST_H_
