#include "game/car_data.h"

#include <string>

#include "base/byte_order.h"
#include "console/console.h"
#include "game/fixed_tables.h"
#include "game/game_paths.h"
#include "game/patch_writer.h"
#include "package/package.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

// Where each field starts in the body. Team fields have 20 rows, driver
// fields 40.
constexpr std::size_t TEAM_NAME_AT = 0;         // 13 bytes per row
constexpr std::size_t ENGINE_NAME_AT = 260;     // 13 bytes per row
constexpr std::size_t TEAM_WORD_A_AT = 520;     // 16-bit
constexpr std::size_t TEAM_WORD_B_AT = 560;     // 16-bit
constexpr std::size_t TEAM_WORD_C_AT = 600;     // 16-bit
constexpr std::size_t TEAM_SWITCH_AT = 640;     // 8-bit
constexpr std::size_t TEAM_BYTES3_AT = 660;     // 3 bytes per row
constexpr std::size_t TEAM_BYTES16_AT = 720;    // 16 bytes per row
constexpr std::size_t TEAM_INDEX_AT = 1040;     // 8-bit
constexpr std::size_t FIRST_DRIVER_AT = 1060;   // 8-bit driver number
constexpr std::size_t SECOND_DRIVER_AT = 1080;  // 8-bit driver number
constexpr std::size_t CLEAR_FIRST_AT = 1100;    // 8-bit flag
constexpr std::size_t CLEAR_SECOND_AT = 1120;   // 8-bit flag
constexpr std::size_t FLIP_FIRST_AT = 1140;     // 8-bit flag
constexpr std::size_t FLIP_SECOND_AT = 1160;    // 8-bit flag
constexpr std::size_t DRIVER_NAME_AT = 1180;    // 24 bytes per row
constexpr std::size_t DRIVER_WORD_A_AT = 2140;  // 16-bit
constexpr std::size_t DRIVER_WORD_B_AT = 2220;  // 16-bit
constexpr std::size_t DRIVER_WORD_C_AT = 2300;  // 16-bit
// 40 spare driver bytes at 2380 are never used.
constexpr std::size_t GENERAL_SWITCH_AT = 2420;
constexpr std::size_t EXE_WORD_1_AT = 2421;
constexpr std::size_t EXE_WORD_2_AT = 2423;
constexpr std::size_t SCALED_WORD_AT = 2425;
constexpr std::size_t JUMP_SWITCH_AT = 2427;
constexpr std::size_t EXE_WORD_3_AT = 2428;
constexpr std::size_t EXE_WORD_4_AT = 2430;
constexpr std::size_t CAR_SAVE_BYTE_AT = 2432;
constexpr std::size_t LONG_WORD_AT = 2433;
constexpr std::size_t FIXED_BYTES_AT = 2435;  // 18 bytes
constexpr std::size_t FIXED_WORDS_AT = 2453;  // 15 words
static_assert(FIXED_WORDS_AT + 30 == CAR_DRIVER_SECTION_SIZE);

constexpr std::uint32_t NAME_SIZE = 13;
constexpr std::uint32_t DRIVER_NAME_SIZE = 24;
constexpr std::uint16_t TEAM_WORD_ADDEND = 0x8031;
constexpr std::uint8_t FLIP_ADDEND = 128;

using Body = std::array<std::uint8_t, CAR_DRIVER_SECTION_SIZE>;

std::uint16_t le16(const Body& body, std::size_t at) { return load_le16(body.data() + at); }

}  // namespace

Status patch_car_data(const InstallContext& context, File& package_stream, std::string_view game_dir,
                      GameVersion version, bool save_usable) {
  if (version >= GAME_VERSION_COUNT) return failure(Operation::CHECK, 0, "GP2.EXE");
  const std::string exe_path = game_file_path(game_dir, "GP2.EXE");
  (void)make_game_file_writable(context, exe_path);
  PlacedWrites exe;
  if (Status opened = exe.open(context, exe_path); !opened) return opened;
  // The whole body is read before anything is written, so a package that ends
  // inside it leaves both game files as they were.
  Body body;
  if (Status read = package_stream.read_exact(body.data(), body.size()); !read) return read;
  step_progress(context);

  PlacedWrites save;
  if (save_usable) {
    const std::string save_path = game_file_path(game_dir, "F1GSTATE.SAV");
    (void)make_game_file_writable(context, save_path);
    if (!save.open(context, save_path)) step_print(context, "...(" + std::string(last_chars(save_path, 12)) + "?)");
  }
  step_progress(context);

  bool ok = true;
  PatchWriter gp2(&exe, ok);
  PatchWriter sav(save.is_open() ? &save : nullptr, ok);
  const std::uint8_t* data = body.data();

  const std::uint32_t driver_names = DRIVER_NAMES_OFFSET[version];
  const std::uint32_t car_drivers = CAR_DRIVERS_OFFSET[version];

  // Team rows, one field after the other.
  for (std::uint32_t i = 0; i < TEAM_ROWS_WRITTEN; ++i) {
    gp2.put(driver_names + 960 + NAME_SIZE * i, data + TEAM_NAME_AT + NAME_SIZE * i, NAME_SIZE);
    sav.put(SAVE_TEAM_NAMES_OFFSET + NAME_SIZE * i, data + TEAM_NAME_AT + NAME_SIZE * i, NAME_SIZE);
  }
  for (std::uint32_t i = 0; i < TEAM_ROWS_WRITTEN; ++i) {
    gp2.put(driver_names + 1220 + NAME_SIZE * i, data + ENGINE_NAME_AT + NAME_SIZE * i, NAME_SIZE);
    sav.put(SAVE_ENGINE_NAMES_OFFSET + NAME_SIZE * i, data + ENGINE_NAME_AT + NAME_SIZE * i, NAME_SIZE);
  }
  for (std::uint32_t i = 0; i < TEAM_ROWS_WRITTEN; ++i) {
    gp2.put_le16(TEAM_WORDS_A_OFFSET[version] + 2 * i,
                 static_cast<std::uint16_t>(le16(body, TEAM_WORD_A_AT + 2 * i) + TEAM_WORD_ADDEND));
  }
  for (std::uint32_t i = 0; i < TEAM_ROWS_WRITTEN; ++i) {
    gp2.put_le16(TEAM_WORDS_B_OFFSET[version] + 2 * i,
                 static_cast<std::uint16_t>(le16(body, TEAM_WORD_B_AT + 2 * i) + TEAM_WORD_ADDEND));
  }
  for (std::uint32_t i = 0; i < TEAM_ROWS_WRITTEN; ++i) {
    gp2.put_le16(TEAM_WORDS_C_OFFSET[version] + 2 * i, le16(body, TEAM_WORD_C_AT + 2 * i));
  }
  for (std::uint32_t i = 0; i < TEAM_ROWS_WRITTEN; ++i) {
    const std::uint8_t team_switch = data[TEAM_SWITCH_AT + i];
    gp2.put_byte(TEAM_SWITCH_FIRST_OFFSET + 4 * i, team_switch == 0 ? 2 : 0);
    gp2.put_byte(TEAM_SWITCH_SECOND_OFFSET + 4 * i, team_switch);
  }
  for (std::uint32_t i = 0; i < TEAM_ROWS_WRITTEN; ++i) {
    gp2.put(TEAM_BYTES3_OFFSET[version] + 3 * i, data + TEAM_BYTES3_AT + 3 * i, 3);
    sav.put(SAVE_TEAM_BYTES3_OFFSET + 3 * i, data + TEAM_BYTES3_AT + 3 * i, 3);
  }
  for (std::uint32_t i = 0; i < TEAM_ROWS_WRITTEN; ++i) {
    gp2.put(TEAM_BYTES16_OFFSET[version] + 16 * i, data + TEAM_BYTES16_AT + 16 * i, 16);
  }
  for (std::uint32_t i = 0; i < TEAM_ROWS_WRITTEN; ++i) {
    gp2.put_byte(TEAM_INDEX_OFFSET[version] + i, static_cast<std::uint8_t>(data[TEAM_INDEX_AT + i] + 1));
  }

  // The driver-to-car map is cleared before it is filled; in GP2.EXE it is
  // only cleared.
  const std::array<std::uint8_t, DRIVER_ROWS> zeros{};
  gp2.put(driver_names - DRIVER_ROWS, zeros.data(), zeros.size());
  sav.put(SAVE_DRIVER_MAP_OFFSET, zeros.data(), zeros.size());

  // Driver numbers of the first cars, then of the second cars (car = 0 or 1),
  // so a driver named twice keeps the car written last. A number outside
  // 1..40 has no map entry: its place would lie on other save data. Both
  // files get the same seat bytes; `seats` keeps them as they now stand.
  std::array<std::uint8_t, 2 * TEAM_ROWS_WRITTEN> seats{};
  for (std::uint32_t car = 0; car < 2; ++car) {
    const std::size_t field = car == 0 ? FIRST_DRIVER_AT : SECOND_DRIVER_AT;
    for (std::uint32_t i = 0; i < TEAM_ROWS_WRITTEN; ++i) {
      const std::uint8_t driver = data[field + i];
      seats[2 * i + car] = driver;
      gp2.put_byte(car_drivers + 2 * i + car, driver);
      sav.put_byte(SAVE_CAR_DRIVERS_OFFSET + 2 * i + car, driver);
      if (driver >= 1 && driver <= DRIVER_ROWS) {
        sav.put_byte(SAVE_DRIVER_MAP_OFFSET + driver - 1, static_cast<std::uint8_t>(2 * i + car));
      }
    }
  }
  // Clear flags act on both driver numbers in place, flip flags after them on
  // the bytes as they then stand.
  for (std::uint32_t car = 0; car < 2; ++car) {
    const std::size_t field = car == 0 ? CLEAR_FIRST_AT : CLEAR_SECOND_AT;
    for (std::uint32_t i = 0; i < TEAM_ROWS_WRITTEN; ++i) {
      if (data[field + i] == 0) continue;
      seats[2 * i + car] = 0;
      gp2.put_byte(car_drivers + 2 * i + car, 0);
      sav.put_byte(SAVE_CAR_DRIVERS_OFFSET + 2 * i + car, 0);
    }
  }
  for (std::uint32_t car = 0; car < 2; ++car) {
    const std::size_t field = car == 0 ? FLIP_FIRST_AT : FLIP_SECOND_AT;
    for (std::uint32_t i = 0; i < TEAM_ROWS_WRITTEN; ++i) {
      if (data[field + i] == 0) continue;
      const auto flipped = static_cast<std::uint8_t>(seats[2 * i + car] + FLIP_ADDEND);
      gp2.put_byte(car_drivers + 2 * i + car, flipped);
      sav.put_byte(SAVE_CAR_DRIVERS_OFFSET + 2 * i + car, flipped);
    }
  }

  // Driver rows, one field after the other.
  for (std::uint32_t j = 0; j < DRIVER_ROWS; ++j) {
    gp2.put(driver_names + DRIVER_NAME_SIZE * j, data + DRIVER_NAME_AT + DRIVER_NAME_SIZE * j, DRIVER_NAME_SIZE);
    sav.put(SAVE_DRIVER_NAMES_OFFSET + DRIVER_NAME_SIZE * j, data + DRIVER_NAME_AT + DRIVER_NAME_SIZE * j,
            DRIVER_NAME_SIZE);
  }
  for (std::uint32_t j = 0; j < DRIVER_ROWS; ++j) {
    gp2.put_le16(DRIVER_WORDS_AB_OFFSET[version] + 4 * j + 2, le16(body, DRIVER_WORD_A_AT + 2 * j));
  }
  for (std::uint32_t j = 0; j < DRIVER_ROWS; ++j) {
    gp2.put_le16(DRIVER_WORDS_AB_OFFSET[version] + 4 * j, le16(body, DRIVER_WORD_B_AT + 2 * j));
  }
  for (std::uint32_t j = 0; j < DRIVER_ROWS; ++j) {
    gp2.put_le16(DRIVER_WORDS_C_OFFSET[version] + 4 * j, le16(body, DRIVER_WORD_C_AT + 2 * j));
  }

  // The nine general values.
  gp2.put_byte(GENERAL_SWITCH_OFFSET[version], data[GENERAL_SWITCH_AT] != 0 ? 0xFF : 0xFE);
  gp2.put_le16(EXE_WORD_1_OFFSET, le16(body, EXE_WORD_1_AT));
  gp2.put_le16(EXE_WORD_2_OFFSET, le16(body, EXE_WORD_2_AT));
  gp2.put_le16(SCALED_WORD_OFFSET, static_cast<std::uint16_t>(le16(body, SCALED_WORD_AT) * 324u + 392u));
  // 0xEB: short unconditional jump; 0x74: short jump-if-equal.
  gp2.put_byte(JUMP_SWITCH_OFFSET, data[JUMP_SWITCH_AT] != 0 ? 0xEB : 0x74);
  gp2.put_le16(EXE_WORD_3_OFFSET, le16(body, EXE_WORD_3_AT));
  gp2.put_le16(EXE_WORD_4_OFFSET, le16(body, EXE_WORD_4_AT));
  sav.put_byte(SAVE_CAR_BYTE_OFFSET, data[CAR_SAVE_BYTE_AT]);
  const auto long_word = static_cast<std::int16_t>(le16(body, LONG_WORD_AT));
  gp2.put_le32(LONG_WORD_OFFSET, static_cast<std::uint32_t>(static_cast<std::int32_t>(long_word)));

  if (ok) {
    std::array<std::int16_t, 33> fixed_values{};
    for (std::size_t k = 0; k < 18; ++k) fixed_values[k] = data[FIXED_BYTES_AT + k];
    for (std::size_t k = 0; k < 15; ++k) {
      fixed_values[18 + k] = static_cast<std::int16_t>(le16(body, FIXED_WORDS_AT + 2 * k));
    }
    ok = patch_fixed_tables(exe, fixed_values);
  }

  // Both files' writes go in together, GP2.EXE's and the save file's.
  Status status = ok ? commit_places(exe, &save) : failure(Operation::CHECK, 0, "GP2.EXE");
  Status exe_closed = exe.close();
  Status save_closed = save.close();
  if (status) status = std::move(exe_closed);
  if (status) status = std::move(save_closed);
  if (!status) return status;
  step_progress(context);
  return {};
}

}  // namespace ixtrove
