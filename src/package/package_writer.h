// Builds the bytes of a package and its trailer, as the installer reads them.
#ifndef IXTROVE_PACKAGE_PACKAGE_WRITER_H_
#define IXTROVE_PACKAGE_PACKAGE_WRITER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/package.h"

namespace ixtrove {

using ByteString = std::vector<std::uint8_t>;

struct JamItem {
  std::string name;  // plain file name inside GAMEJAMS, at most 255 bytes
  ByteString body;   // as stored: plain bytes, or run-length code when packed
  std::uint8_t packed = 0;
  std::uint8_t tag = 0;
};

struct CockpitItem {
  std::uint8_t detail = 0;  // 0 high detail, 1 low detail
  ByteString bitmap;        // the whole PCX file
  ByteString tables;        // COCKPIT_TABLES_SIZE bytes
};

struct SoundItem {
  std::uint8_t sample_number = 0;  // 0..99
  ByteString body;
};

struct PackageContents {
  // The message block's text exactly as stored, its closing zero byte
  // included; empty for no message. message_text() makes one from a text.
  ByteString message;
  std::optional<ByteString> car_driver_data;  // CAR_DRIVER_SECTION_SIZE bytes
  std::optional<ByteString> game_settings;    // GAME_SETTINGS_SECTION_SIZE bytes
  std::vector<JamItem> car_jams;
  std::optional<JamItem> helmet_jam;
  std::vector<JamItem> wheel_jams;
  std::vector<JamItem> other_jams;
  std::vector<CockpitItem> cockpits;
  std::vector<SoundItem> sound_effects;
};

// Where the sections go. The compact layout puts the message right after the
// table, the sections after it in table order and the trailer after the last
// entry; tests may store the sections in another order, with gaps between
// them, or with a row count other than the number of entries (the helmet
// row's count, say).
struct PackageLayout {
  std::array<int, SECTION_KIND_COUNT> section_order{0, 1, 2, 3, 4, 5, 6, 7};
  std::uint32_t gap = 0;  // filler bytes in front of each section
  std::array<std::optional<std::uint8_t>, SECTION_KIND_COUNT> count_override{};
  bool digest = true;  // a digest block in front of the trailer
};

// A message block text: the text and its closing zero byte.
ByteString message_text(std::string_view text);

// Appends the package, its digest block (unless the layout leaves it out) and
// the trailer for an installer whose executable image is `package_offset`
// bytes long. False, with `error` set, for contents the
// container cannot hold (a section of more than 255 entries, a name over 255
// bytes, a message over 65,535 bytes, a body of the wrong fixed size, a body
// over 4 GiB, a package that would start or end beyond 2 GiB).
bool write_package(const PackageContents& contents, std::uint32_t package_offset, ByteString& out, std::string& error,
                   const PackageLayout& layout = {});

// Called for each entry in table order before it is written (to fill in its
// body) and after (to drop it again); false with `error` set stops the write.
using EntryLoader = std::function<bool(SectionKind kind, std::size_t index, std::string& error)>;
using EntryDropper = std::function<void(SectionKind kind, std::size_t index)>;

// Writes the compact package, its digest block when `digest` is set, and the
// trailer to `out`, which stands at `package_offset` behind the executable
// image, one entry at a time: only the body of the entry being written need be
// held. The bytes are those of write_package with the default layout. False,
// with `error` set, for what write_package refuses and for a failed write
// ("cannot write the package"; errno tells why).
bool write_package_file(File& out, PackageContents& contents, std::uint32_t package_offset, bool digest,
                        const EntryLoader& load, const EntryDropper& drop, std::string& error);

}  // namespace ixtrove

#endif  // IXTROVE_PACKAGE_PACKAGE_WRITER_H_
