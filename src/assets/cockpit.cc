#include "assets/cockpit.h"

#include <array>
#include <string>

#include "assets/jam.h"
#include "base/byte_order.h"
#include "console/console.h"
#include "game/game_paths.h"
#include "journal/write_path.h"
#include "platform/platform.h"

namespace ixtrove {

Status install_cockpit_bitmap(const InstallContext& context, File& package_stream, std::string_view game_dir,
                              std::uint8_t detail, std::uint32_t bitmap_size) {
  if (detail != COCKPIT_HIGH_DETAIL && detail != COCKPIT_LOW_DETAIL) return failure(Operation::CHECK, 0);
  std::string picture_path =
      game_file_path(game_dir, detail == COCKPIT_HIGH_DETAIL ? "BITMAPS\\CPITHI.PCX" : "BITMAPS\\CPITLOW.PCX");
  step_print(context, "  ");
  step_print(context, last_chars(picture_path, 10u + detail));

  // Written in large pieces: no stream buffer of its own.
  TemporaryFile temporary(context, game_file_path(game_dir, COCKPIT_TEMPORARY), /*buffered=*/false);
  if (!temporary) return temporary.status();
  step_progress(context);

  Status copied;
  if (copy_block(temporary.file(), package_stream, bitmap_size, &copied) != bitmap_size) {
    return copied.operation == Operation::WRITE ? named(std::move(copied), temporary.shown()) : copied;
  }
  step_progress(context);

  if (Status closed = temporary.close(); !closed) return closed;
  (void)make_game_file_writable(context, picture_path);
  if (Status committed = temporary.commit(picture_path); !committed) return committed;
  step_progress(context);
  return {};
}

Status patch_cockpit_tables(const InstallContext& context, File& package_stream, std::string_view game_dir,
                            std::uint8_t detail) {
  // The whole block is in hand before GP2.EXE is opened, so a block cut short
  // leaves GP2.EXE as it was.
  std::array<std::uint8_t, COCKPIT_TABLES_SIZE> block;
  if (Status read = package_stream.read_exact(block.data(), block.size()); !read) return read;

  std::array<std::uint8_t, COCKPIT_RECORD_TABLE_SIZE> records;
  std::uint32_t base_first = 0;
  std::uint32_t base_second = 0;
  for (std::size_t i = 0; i < COCKPIT_RECORD_COUNT; ++i) {
    const std::uint8_t* record = block.data() + i * COCKPIT_RECORD_SIZE;
    std::uint32_t first = load_le32(record);
    std::uint32_t second = load_le32(record + 4);
    if (i == COCKPIT_BASE_RECORD) {
      base_first = first;
      base_second = second;
    }
    if (i >= COCKPIT_FIRST_RELATIVE_RECORD && i <= COCKPIT_LAST_RELATIVE_RECORD) {
      first += base_first;
      second += base_second;
    }
    store_le32(records.data() + i * 8, first);
    store_le32(records.data() + i * 8 + 4, second);
  }
  const std::uint8_t* values = block.data() + COCKPIT_VALUES_POSITION;

  bool high = detail == COCKPIT_HIGH_DETAIL;
  std::uint32_t value_table = high ? COCKPIT_HIGH_VALUE_TABLE : COCKPIT_LOW_VALUE_TABLE;
  std::uint32_t record_table = high ? COCKPIT_HIGH_RECORD_TABLE : COCKPIT_LOW_RECORD_TABLE;

  std::string exe_path = game_file_path(game_dir, "GP2.EXE");
  (void)make_game_file_writable(context, exe_path);
  PlacedWrites exe;
  if (Status opened = exe.open(context, exe_path); !opened) return opened;
  // A file that does not reach the tables is no build of the game; writing
  // there would only stretch it with zeros, so the commit refuses it before
  // anything is written.
  exe.put(record_table, records.data(), records.size());
  exe.put(value_table, values, COCKPIT_VALUE_TABLE_SIZE);
  Status written = commit_places(exe);
  Status closed = exe.close();
  return written ? closed : written;
}

}  // namespace ixtrove
