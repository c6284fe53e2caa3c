// The add-on author's manifest: a TOML file that names every body of a
// package, read into the contents the package writer stores.
//
//   message = "..."  or  message_text = "README.TXT" (UTF-8 text, both
//       converted to code page 437)  or  message_file = "README.TXT" (its
//       bytes as they stand)
//   car_driver_data = "carset.dat"        (2483 bytes)
//   game_settings = "settings.dat"        (104 bytes)
//   [[car_jams]] / [helmet_jam] / [[wheel_jams]] / [[other_jams]]
//       name (converted to code page 437), file (scrambled as in GAMEJAMS; plain = true for an unscrambled
//       one) or code (stored run-length code as it stands),
//       packed = true/false or the stored flag byte, tag = 0..255
//   [[cockpits]]      detail = "high"/"low", picture, tables (1580 bytes)
//   [[sound_effects]] slot = 0..99, file
//
//   digest = false, dos_names = false, allow_duplicates = true
//       (the package without a digest block; jam names that are not DOS
//       names; a jam name, sound slot or cockpit detail given twice)
//
// Paths are relative to the manifest's directory.
#ifndef IXTROVE_TOOLS_PACK_PACK_MANIFEST_H_
#define IXTROVE_TOOLS_PACK_PACK_MANIFEST_H_

#include <array>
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

// Where the body of a jam, a cockpit picture or a sound effect comes from
// when it is read only as the package is written.
struct BodySource {
  std::string path;                    // native path
  bool plain = false;                  // jams: the file is unscrambled
  bool code = false;                   // jams: the file is stored run-length code
  std::optional<std::uint8_t> packed;  // jams: the stored flag, when the manifest fixes it
};

// A manifest read: the contents, and what build needs besides.
struct Manifest {
  // With bodies deferred, the jams, cockpit pictures and sound effects have
  // empty bodies here; load_body fills one in.
  PackageContents contents;
  // By section kind and entry, where each deferred body comes from.
  std::array<std::vector<BodySource>, SECTION_KIND_COUNT> sources;
  // Every file the manifest names, and the manifest itself, as native paths.
  std::vector<std::string> inputs;
  bool digest = true;             // digest = false: no digest block
  bool dos_names = true;          // dos_names = false: jam names need not be DOS 8.3 names
  bool allow_duplicates = false;  // allow_duplicates = true: a name, slot or detail may come twice
};

// Reads the manifest at `manifest_path` and every file it names. On failure
// `errors` holds one line per fault, each beginning "PATH:LINE:COLUMN: " with
// the place in the manifest it comes from ("PATH: " where there is none).
// With `defer_bodies`, the files of jams, pictures and sound effects are only
// checked (a run-length code file is read to see that it expands) and are
// read by load_body.
bool read_manifest(const std::string& manifest_path, Manifest& manifest, std::vector<std::string>& errors,
                   bool defer_bodies = false);
bool read_manifest(const std::string& manifest_path, PackageContents& contents, std::vector<std::string>& errors);

// Fills in the deferred body of one entry (jams as they are stored: packed
// or plain, the flag set), or drops it again.
bool load_body(Manifest& manifest, SectionKind kind, std::size_t index, std::string& error);
void drop_body(Manifest& manifest, SectionKind kind, std::size_t index);

// Whether a jam of these unscrambled bytes is stored packed when the manifest
// leaves the choice open: when its code is shorter than the bytes.
bool packs_smaller(std::span<const std::uint8_t> jam);

// A DOS 8.3 name the game can open: 1 to 8 characters, optionally a dot and
// 1 to 3 more, each a letter, a digit, one of ! # $ % & ' ( ) - @ ^ _ ` { } ~
// or a byte of 128 or more; and a plain file name for the installer.
bool is_dos_name(std::string_view name);

// Every key a manifest may hold, at its top level and in its entries.
std::vector<std::string_view> manifest_keys();

// The bytes of a whole regular file at a native path. False with `reason`
// set to why not: the system's reason, or "is a directory, not a file".
bool read_whole_file(const std::string& native_path, ByteString& bytes, std::string& reason);
// Whether a native path names a regular file that can be opened for
// reading; `reason` as above.
bool check_readable_file(const std::string& native_path, std::string& reason);
// The system's reason for the last failed call (errno), as text.
std::string system_reason();

}  // namespace ixtrove

#endif  // IXTROVE_TOOLS_PACK_PACK_MANIFEST_H_
