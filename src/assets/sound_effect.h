// Sound effects: the game keeps them all in SOUND\SAMPLE.CAT, an index of
// 100 slots (a 32-bit offset and a 32-bit size each) followed by the sample
// records in slot order. A record is a 3-byte sample header (02, the slot's
// class digit, 00) and `size` bytes of sample data. A sound entry replaces
// the sample of one slot in place, moving everything behind it.
#ifndef IXTROVE_ASSETS_SOUND_EFFECT_H_
#define IXTROVE_ASSETS_SOUND_EFFECT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/file.h"

namespace ixtrove {

constexpr std::uint32_t SAMPLE_SLOT_COUNT = 100;
constexpr std::uint32_t SAMPLE_INDEX_ENTRY_SIZE = 8;
constexpr std::uint32_t SAMPLE_INDEX_SIZE = SAMPLE_SLOT_COUNT * SAMPLE_INDEX_ENTRY_SIZE;  // 800
constexpr std::uint32_t SAMPLE_HEADER_SIZE = 3;
// All moving and copying goes through one buffer of this size.
constexpr std::uint32_t SAMPLE_CHUNK_SIZE = 1024;

// The class digit of a slot's sample header: '0' for slots 0-4 and 18-20,
// '2' for 27-31, '1' for all others.
char sample_class_digit(std::uint8_t slot);

// Replaces the sample in slot `sample_number` (0..99) with the `body_size`
// bytes standing at the current position of `package_stream`. Prints
// "  SAMPLE.CAT #NN" and a dot after opening the catalogue, one after the
// later samples have been moved and one at the end. Before anything changes
// the catalogue's index is checked against its length and the package
// against the body's length; a catalogue that fails the check, like a slot
// number above 99, gives false with the catalogue untouched.
bool install_sound_effect(File& package_stream, std::string_view game_dir, std::uint8_t sample_number,
                          std::uint32_t body_size);

}  // namespace ixtrove

#endif  // IXTROVE_ASSETS_SOUND_EFFECT_H_
