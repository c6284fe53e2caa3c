// Sound effects: the game keeps them all in SOUND\SAMPLE.CAT, an index of
// 100 slots (a 32-bit offset and a 32-bit size each) followed by the sample
// records in slot order. A record is a 3-byte sample header (02, the slot's
// class digit, 00) and `size` bytes of sample data. A sound entry replaces
// the sample of one slot; the records behind it move by the difference in
// length. Bytes between a record and the next one (or the end of the file)
// stay behind that record.
#ifndef IXTROVE_ASSETS_SOUND_EFFECT_H_
#define IXTROVE_ASSETS_SOUND_EFFECT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "journal/install_context.h"
#include "platform/file.h"

namespace ixtrove {

constexpr std::uint32_t SAMPLE_SLOT_COUNT = 100;
constexpr std::uint32_t SAMPLE_INDEX_ENTRY_SIZE = 8;
constexpr std::uint32_t SAMPLE_INDEX_SIZE = SAMPLE_SLOT_COUNT * SAMPLE_INDEX_ENTRY_SIZE;  // 800
constexpr std::uint32_t SAMPLE_HEADER_SIZE = 3;
// The new catalogue is written through one buffer of this size.
constexpr std::uint32_t SAMPLE_COPY_BUFFER_SIZE = 1 << 20;

// The class digit of a slot's sample header: '0' for slots 0-4 and 18-20,
// '2' for 27-31, '1' for all others.
char sample_class_digit(std::uint8_t slot);

// One sound entry of the package.
struct SoundEffect {
  std::uint8_t sample_number = 0;  // the slot, 0..99
  std::uint32_t body_size = 0;
  std::int64_t body_start = 0;  // absolute position of the body in the package stream
};

// Installs `effects` in their order into SOUND\SAMPLE.CAT, with one new
// catalogue written in one pass and renamed over the old one. For each
// effect it prints "  SAMPLE.CAT #NN" and its dots and then calls `verdict`
// with the effect's result (a failure tells why), exactly as installing the effects one at a time
// would: a dot once the catalogue is open, one when the index has been
// worked out and one when the sample is in place. An effect fails with the
// catalogue untouched by it when its slot is above 99, when the catalogue
// cannot be opened, when the index does not hold (every record behind the
// index, inside the file and ending before the next slot's record begins),
// when the catalogue would outgrow 32 bits or when the package lacks the
// body. When the new catalogue cannot be put in place, every effect that
// would have been installed fails after two dots, and the write path takes
// the attempt back with the step it belongs to. The
// catalogue is written after the lines of the effects before the first one
// it installs and before that effect's line.
void install_sound_effects(const InstallContext& context, File& package_stream, std::string_view game_dir,
                           std::span<const SoundEffect> effects, const std::function<void(Status)>& verdict);

}  // namespace ixtrove

#endif  // IXTROVE_ASSETS_SOUND_EFFECT_H_
