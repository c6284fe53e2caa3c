// The digest check: a package that the writer builds with its digest block
// is accepted whole, and any change of one byte from the section table to
// the end of the digest block is refused. The input chooses the change and
// the contents:
//   bytes 0-1   where the change falls (little-endian, taken modulo the
//               digested stretch), byte 2 the XOR applied (0 counts as 1)
//   byte 3      kinds: bit 0 car/driver data, 1 game settings, 2-3 car jams,
//               4 helmet jam, 5 cockpit, 6 sound effect, 7 message
//   the rest    the bodies, cut in turn from it
#include <algorithm>

#include "base/byte_order.h"
#include "fuzz_support.h"
#include "package/package.h"
#include "package/package_writer.h"
#include "platform/file.h"

namespace {

using namespace ixtrove;

// Cuts bodies off the front of the input, each as long as its first byte
// says (up to 63 bytes), so that mutations change one body at a time.
class Bodies {
 public:
  explicit Bodies(std::span<const std::uint8_t> rest) : rest_(rest) {}
  ByteString next() {
    if (rest_.empty()) return {};
    const std::size_t length = std::min<std::size_t>(rest_[0] % 64, rest_.size() - 1);
    ByteString body(rest_.begin() + 1, rest_.begin() + 1 + static_cast<std::ptrdiff_t>(length));
    rest_ = rest_.subspan(1 + length);
    return body;
  }
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t value = rest_[0];
    rest_ = rest_.subspan(1);
    return value;
  }

 private:
  std::span<const std::uint8_t> rest_;
};

bool accepted(const std::filesystem::path& path, PackageIndex& index) {
  File file = File::open_native(path.string(), "rb");
  PackageDamage damage;
  return file.is_open() && index_package(file, index, damage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  Bodies bodies(std::span(data + 4, size - 4));
  const std::uint8_t kinds = data[3];
  PackageContents contents;
  if (kinds & 0x80) {
    const ByteString text = bodies.next();
    contents.message = message_text(std::string(text.begin(), text.end()));
  }
  if (kinds & 0x01) contents.car_driver_data = ByteString(CAR_DRIVER_SECTION_SIZE, bodies.byte());
  if (kinds & 0x02) contents.game_settings = ByteString(GAME_SETTINGS_SECTION_SIZE, bodies.byte());
  for (int i = 0; i < ((kinds >> 2) & 3); ++i) {
    const std::uint8_t packed = bodies.byte() & 1;
    ByteString body = bodies.next();
    contents.car_jams.push_back(JamItem{"CAR" + std::to_string(i) + ".JAM", body, packed, bodies.byte()});
  }
  if (kinds & 0x10) contents.helmet_jam = JamItem{"HELMETS.JAM", bodies.next(), 0, 0};
  if (kinds & 0x20) contents.cockpits.push_back(CockpitItem{1, bodies.next(), ByteString(1580, bodies.byte())});
  if (kinds & 0x40)
    contents.sound_effects.push_back(SoundItem{static_cast<std::uint8_t>(bodies.byte() % 100), bodies.next()});

  constexpr std::size_t STUB_SIZE = 8;
  ByteString installer(STUB_SIZE, 0x4D);
  std::string error;
  FUZZ_EXPECT(write_package(contents, static_cast<std::uint32_t>(installer.size()), installer, error));
  static const auto path = fuzz::scratch_dir() / "DIGEST.EXE";
  fuzz::write_bytes(path, installer);
  PackageIndex index;
  FUZZ_EXPECT(accepted(path, index) && index.has_digest);

  // Everything from the section table to the last byte in front of the
  // trailer is digested: the table, the message, every entry, the block.
  const std::size_t digested = installer.size() - TRAILER_SIZE - STUB_SIZE;
  const std::size_t at = STUB_SIZE + load_le16(data) % digested;
  installer[at] ^= data[2] == 0 ? 1 : data[2];
  fuzz::write_bytes(path, installer);
  FUZZ_EXPECT(!accepted(path, index));
  return 0;
}
