// The sound-effect install on a fuzzed SAMPLE.CAT. The input holds up to
// four effects and then the catalogue's bytes:
//   byte 0             bits 0-1: effects - 1; bits 2-3: bytes cut off the
//                      end of the package (so a body can come up short)
//   4 bytes each       slot, body length (16 bits, little-endian), fill byte
//   the rest           SAMPLE.CAT
// Every effect's verdict and line, and the catalogue after the run, must be
// those of a small model that installs the effects one at a time: an effect that
// fails leaves the catalogue as it was, one that succeeds replaces its
// slot's record and leaves every other record, and the bytes behind each
// record, as they were; an empty slot (size 0, where the next record
// begins) holds no record and takes none.
#include <optional>

#include "assets/sound_effect.h"
#include "base/byte_order.h"
#include "console/console.h"
#include "fuzz_support.h"
#include "platform/file.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using fuzz::Bytes;

struct Effect {
  std::uint8_t slot = 0;
  Bytes body;
  bool in_package = true;  // the whole body stands in the package
};

// The catalogue as the model sees it: the bytes between the index and the
// first record, then for each slot its record and the bytes behind it up to
// the next record (or the end of the file).
struct Catalogue {
  Bytes lead;
  std::array<Bytes, SAMPLE_SLOT_COUNT> record;  // 3-byte header and the data
  std::array<Bytes, SAMPLE_SLOT_COUNT> behind;
};

std::optional<Catalogue> parse(const Bytes& file) {
  if (file.size() < SAMPLE_INDEX_SIZE) return std::nullopt;
  std::array<std::uint64_t, SAMPLE_SLOT_COUNT + 1> start{};
  std::array<std::uint64_t, SAMPLE_SLOT_COUNT> size{};
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    start[slot] = load_le32(file.data() + 8 * slot);
    size[slot] = load_le32(file.data() + 8 * slot + 4);
  }
  start[SAMPLE_SLOT_COUNT] = file.size();
  if (start[0] < SAMPLE_INDEX_SIZE) return std::nullopt;
  // A slot of size 0 that starts where the next one (or the file) does
  // holds no record at all.
  const auto empty = [&](std::uint32_t slot) { return size[slot] == 0 && start[slot] == start[slot + 1]; };
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    if (!empty(slot) && start[slot] + 3 + size[slot] > start[slot + 1]) return std::nullopt;
  }
  const auto at = [&](std::uint64_t position) { return file.begin() + static_cast<std::ptrdiff_t>(position); };
  Catalogue catalogue;
  catalogue.lead.assign(at(SAMPLE_INDEX_SIZE), at(start[0]));
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    if (empty(slot)) continue;
    const std::uint64_t record_end = start[slot] + 3 + size[slot];
    catalogue.record[slot].assign(at(start[slot]), at(record_end));
    catalogue.behind[slot].assign(at(record_end), at(start[slot + 1]));
  }
  return catalogue;
}

Bytes serialize(const Catalogue& catalogue) {
  Bytes file(SAMPLE_INDEX_SIZE, 0);
  file.insert(file.end(), catalogue.lead.begin(), catalogue.lead.end());
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    store_le32(file.data() + 8 * slot, static_cast<std::uint32_t>(file.size()));
    const std::size_t record = catalogue.record[slot].size();
    store_le32(file.data() + 8 * slot + 4, static_cast<std::uint32_t>(record == 0 ? 0 : record - 3));
    file.insert(file.end(), catalogue.record[slot].begin(), catalogue.record[slot].end());
    file.insert(file.end(), catalogue.behind[slot].begin(), catalogue.behind[slot].end());
  }
  return file;
}

char class_digit(std::uint8_t slot) {
  if (slot <= 4 || (slot >= 18 && slot <= 20)) return '0';
  if (slot >= 27 && slot <= 31) return '2';
  return '1';
}

// One effect on the model's catalogue; false leaves it as it was.
bool model_install(Bytes& file, const Effect& effect) {
  if (effect.slot >= SAMPLE_SLOT_COUNT || !effect.in_package) return false;
  std::optional<Catalogue> catalogue = parse(file);
  // An empty slot has no record to replace.
  if (!catalogue || catalogue->record[effect.slot].empty()) return false;
  Bytes record = {0x02, static_cast<std::uint8_t>(class_digit(effect.slot)), 0x00};
  record.insert(record.end(), effect.body.begin(), effect.body.end());
  catalogue->record[effect.slot] = std::move(record);
  file = serialize(*catalogue);
  return true;
}

}  // namespace
}  // namespace ixtrove

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ixtrove::fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ixtrove;
  const std::size_t count = size == 0 ? 0 : (data[0] & 3) + 1;
  if (size < 1 + 4 * count) return 0;
  const std::size_t cut = (data[0] >> 2) & 3;

  // The package stream: the bodies back to back, the last `cut` bytes gone.
  std::vector<Effect> effects(count);
  std::vector<SoundEffect> entries(count);
  Bytes package;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* field = data + 1 + 4 * i;
    effects[i].slot = field[0];
    effects[i].body.resize(load_le16(field + 1) % 4096);
    for (std::size_t k = 0; k < effects[i].body.size(); ++k) {
      effects[i].body[k] = static_cast<std::uint8_t>(field[3] + k);
    }
    entries[i] = {effects[i].slot, static_cast<std::uint32_t>(effects[i].body.size()),
                  static_cast<std::int64_t>(package.size())};
    package.insert(package.end(), effects[i].body.begin(), effects[i].body.end());
  }
  package.resize(package.size() - std::min(cut, package.size()));
  for (Effect& effect : effects) {
    const auto& entry = entries[static_cast<std::size_t>(&effect - effects.data())];
    effect.in_package = entry.body_start + entry.body_size <= static_cast<std::int64_t>(package.size());
  }
  const Bytes catalogue(data + 1 + 4 * count, data + size);

  static const fs::path game = fuzz::scratch_dir() / "GP2";
  static const fs::path sound = game / "SOUND";
  static const fs::path package_path = fuzz::scratch_dir() / "PACKAGE";
  fs::create_directories(sound);
  fuzz::write_bytes(sound / "SAMPLE.CAT", catalogue);
  fuzz::write_bytes(package_path, package);

  File stream = File::open_native(package_path.string(), "rb");
  FUZZ_EXPECT(stream.is_open());
  std::vector<bool> verdicts;
  const std::string printed = fuzz::stdout_of([&] {
    install_sound_effects({}, stream, game.string(), entries, [&](const Status& ok) { verdicts.push_back(ok.ok()); });
  });

  // Each effect's line: the catalogue's name and the slot, a dot once the
  // catalogue is open, two more for an effect that goes in.
  Bytes expected = catalogue;
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) {
    const bool installed = model_install(expected, effects[i]);
    FUZZ_EXPECT(i < verdicts.size() && verdicts[i] == installed);
    const std::string number = std::to_string(effects[i].slot);
    lines += "  SAMPLE.CAT #" + std::string(number.size() < 2 ? "0" : "") + number;
    if (effects[i].slot < SAMPLE_SLOT_COUNT) lines += installed ? "..." : ".";
  }
  FUZZ_EXPECT(verdicts.size() == count && printed == lines);
  FUZZ_EXPECT(fuzz::read_bytes(sound / "SAMPLE.CAT") == expected);
  // Nothing is left beside the catalogue.
  FUZZ_EXPECT(std::distance(fs::directory_iterator(sound), fs::directory_iterator()) == 1);
  return 0;
}
