// The package: the add-on's data appended behind the installer's executable
// image, found through the 5-byte trailer at the end of the file.
#ifndef IXTROVE_DRIVER_PACKAGE_H_
#define IXTROVE_DRIVER_PACKAGE_H_

#include <array>
#include <cstdint>

namespace ixtrove {

enum SectionKind : int {
  SECTION_CAR_DRIVER_DATA = 0,
  SECTION_GAME_SETTINGS,
  SECTION_CAR_JAMS,
  SECTION_HELMET_JAM,
  SECTION_WHEEL_JAMS,
  SECTION_OTHER_JAMS,
  SECTION_COCKPITS,
  SECTION_SOUND_EFFECTS,
};
constexpr int SECTION_KIND_COUNT = 8;

// Fixed sizes of the single-body sections and of a cockpit's table block.
constexpr std::uint32_t CAR_DRIVER_SECTION_SIZE = 2483;
constexpr std::uint32_t GAME_SETTINGS_SECTION_SIZE = 104;
constexpr std::uint32_t COCKPIT_TABLES_SIZE = 1580;

}  // namespace ixtrove

#endif  // IXTROVE_DRIVER_PACKAGE_H_
