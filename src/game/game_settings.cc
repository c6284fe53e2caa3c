/*
 * Turns one settings body into byte patches at fixed or build-dependent offsets, first in GP2.EXE,
 * then in F1GSTATE.SAV. The body is read whole before either file is opened, from wherever the
 * caller has left the stream. Each file's writes are gathered through a PatchWriter and handed
 * over together by finish_places. GP2.EXE is finished before the save file is opened, so a failure
 * there ends the step with the save untouched.
 */
#include "game/game_settings.h"

#include <string>

#include "console/console.h"
#include "game/game_paths.h"
#include "game/patch_writer.h"
#include "package/package.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

// Word indices in the body.
constexpr std::size_t EXE_BYTES_WORD = 0;  // 5 words
constexpr std::size_t SAVE_BYTE_A_WORD = 5;
constexpr std::size_t BRANCH_SWITCH_A_WORD = 6;
constexpr std::size_t BRANCH_SWITCH_B_WORD = 7;
constexpr std::size_t CALL_SWITCH_WORD = 8;
constexpr std::size_t SAVE_BYTE_B_WORD = 9;
constexpr std::size_t SHORT_TABLE_WORD = 10;  // 16 words
constexpr std::size_t LONG_TABLE_WORD = 26;   // 26 words
constexpr std::size_t SHORT_TABLE_SIZE = 16;
constexpr std::size_t LONG_TABLE_SIZE = 26;
// The long table is the body's last part: 2 * (26 + 26) = 104 bytes, so no word index reaches past
// the body.
static_assert(2 * (LONG_TABLE_WORD + LONG_TABLE_SIZE) == GAME_SETTINGS_SECTION_SIZE);

constexpr std::uint8_t BRANCH_A_SET[2] = {0x90, 0x90};
constexpr std::uint8_t BRANCH_A_FIRST_CLEAR[2] = {0x72, 0x38};
constexpr std::uint8_t BRANCH_A_SECOND_CLEAR[2] = {0x72, 0x5C};
constexpr std::uint8_t CALL_SET[5] = {0xE8, 0x49, 0xFF, 0xFF, 0xFF};
constexpr std::uint8_t CALL_CLEAR[5] = {0x90, 0x90, 0x90, 0x90, 0x90};

using Body = std::array<std::uint8_t, GAME_SETTINGS_SECTION_SIZE>;

// A value word contributes its low byte only.
std::uint8_t low_byte(const Body& body, std::size_t word) { return body[2 * word]; }
// A switch word is set when any of its 16 bits is.
bool is_set(const Body& body, std::size_t word) { return (body[2 * word] | body[2 * word + 1]) != 0; }

// Commits the held writes (when `ok`) and closes the file: the first failure.
Status finish_places(PlacedWrites& file, bool ok) {
  // The file is closed even when nothing was committed; if commit and close both fail, the
  // commit's status is returned.
  Status status = ok ? commit_places(file) : failure(Operation::CHECK, 0);
  Status closed = file.close();
  return status ? closed : status;
}

}  // namespace

Status patch_game_settings(const InstallContext& context, File& package_stream, std::string_view game_dir,
                           GameVersion version, bool save_usable) {
  // `version` indexes the offset tables below, and GAME_VERSION_NONE (99) would run past their 7
  // entries.
  if (version >= GAME_VERSION_COUNT) return failure(Operation::CHECK, 0, "GP2.EXE");
  Body body;
  if (Status read = package_stream.read_exact(body.data(), body.size()); !read) return read;
  step_progress(context);

  const std::string exe_path = game_file_path(game_dir, "GP2.EXE");
  (void)make_game_file_writable(context, exe_path);
  PlacedWrites exe;
  if (Status opened = exe.open(context, exe_path); !opened) return opened;
  step_progress(context);

  bool ok = true;
  PatchWriter gp2(&exe, ok);
  for (std::uint32_t i = 0; i < 5; ++i) gp2.put_byte(SETTINGS_EXE_BYTES_OFFSET + i, low_byte(body, EXE_BYTES_WORD + i));
  // Switches test both bytes of their word: 0x0100 counts as set, although low_byte gives 0 for
  // it.
  const bool branch_a = is_set(body, BRANCH_SWITCH_A_WORD);
  gp2.put(BRANCH_A_FIRST_OFFSET, branch_a ? BRANCH_A_SET : BRANCH_A_FIRST_CLEAR, 2);
  gp2.put(BRANCH_A_SECOND_OFFSET, branch_a ? BRANCH_A_SET : BRANCH_A_SECOND_CLEAR, 2);
  gp2.put_byte(BRANCH_B_OFFSET, is_set(body, BRANCH_SWITCH_B_WORD) ? 0xEB : 0x74);
  gp2.put(CALL_SWITCH_OFFSET, is_set(body, CALL_SWITCH_WORD) ? CALL_SET : CALL_CLEAR, 5);

  std::array<std::uint8_t, SHORT_TABLE_SIZE> short_table;
  for (std::size_t i = 0; i < SHORT_TABLE_SIZE; ++i) short_table[i] = low_byte(body, SHORT_TABLE_WORD + i);
  const std::uint32_t short_at = SHORT_TABLE_OFFSET[version];
  gp2.put(short_at, short_table.data(), short_table.size());
  for (std::uint32_t i = 0; i < SHORT_TABLE_SIZE; ++i) {
    // The copy is spread out, one byte in every 7. For version 0 it starts at 0x1DC868 + 1991 =
    // 0x1DD02F, and slot 15 lands 105 bytes on, at 0x1DD098.
    gp2.put_byte(short_at + SHORT_TABLE_COPY_DISTANCE + SHORT_TABLE_COPY_STRIDE * i, short_table[i]);
  }
  std::array<std::uint8_t, LONG_TABLE_SIZE> long_table;
  for (std::size_t i = 0; i < LONG_TABLE_SIZE; ++i) long_table[i] = low_byte(body, LONG_TABLE_WORD + i);
  gp2.put(LONG_TABLE_OFFSET[version], long_table.data(), long_table.size());

  if (Status written = finish_places(exe, ok); !written) return written;
  step_progress(context);
  if (!save_usable) return {};

  const std::string save_path = game_file_path(game_dir, "F1GSTATE.SAV");
  (void)make_game_file_writable(context, save_path);
  PlacedWrites save;
  // A save file that cannot be opened is only reported: the step still succeeds, as GP2.EXE has
  // its settings by now.
  if (!save.open(context, save_path)) {
    step_print(context, "...(" + std::string(last_chars(save_path, 12)) + "?)");
    return {};
  }
  PatchWriter sav(&save, ok);
  // Both bytes lie in the part the save's checksum covers, so its tail has to be written anew
  // afterwards; the patch sequence does that in its checksum step.
  sav.put_byte(SAVE_SETTINGS_BYTE_A_OFFSET, low_byte(body, SAVE_BYTE_A_WORD));
  sav.put_byte(SAVE_SETTINGS_BYTE_B_OFFSET, low_byte(body, SAVE_BYTE_B_WORD));
  if (Status written = finish_places(save, ok); !written) return written;
  step_progress(context);
  return {};
}

}  // namespace ixtrove
