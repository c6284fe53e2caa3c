#include "install/patch_sequence.h"

#include <array>
#include <span>
#include <string>
#include <vector>

#include "assets/cockpit.h"
#include "assets/jam.h"
#include "assets/sound_effect.h"
#include "base/byte_order.h"
#include "console/console.h"
#include "game/car_data.h"
#include "game/game_paths.h"
#include "game/game_settings.h"
#include "game/game_version.h"
#include "game/save_checksum.h"
#include "journal/journal.h"
#include "platform/file.h"

namespace ixtrove {

namespace {

class PatchSequence {
 public:
  PatchSequence(const InstallContext& context, const RunOptions& options, std::string_view game_dir,
                File& package_stream, const PackageIndex& index)
      : context_(context),
        options_(options),
        game_dir_(game_dir),
        stream_(package_stream),
        index_(index),
        table_(index.table) {
    // The index holds each section's entries together, in table order.
    std::size_t first = 0;
    for (int kind = 0; kind < SECTION_KIND_COUNT; ++kind) {
      first_item_[kind] = first;
      first += static_cast<std::size_t>(section_entry_count(static_cast<SectionKind>(kind), table_[kind]));
    }
  }

  bool due(SectionKind kind) const { return table_[kind].count != 0 && options_.enabled[kind]; }
  bool data_due() const { return due(SECTION_CAR_DRIVER_DATA) || due(SECTION_GAME_SETTINGS); }
  bool failed() const { return run_failed_; }
  // The reason of the last step that failed.
  const Status& last_failure() const { return last_failure_; }

  // The game-file check; false when GP2.EXE cannot be patched.
  bool check_game_files() {
    console_print("Checking Game Files\n  GP2.EXE");
    version_ = detect_game_version(context_, game_dir_);
    if (version_ == GAME_VERSION_NONE) {
      last_failure_ = failure(Operation::CHECK, 0, "GP2.EXE");
      return false;
    }
    const std::string save_path = game_file_path(game_dir_, "F1GSTATE.SAV");
    console_print("  ");
    console_print(last_chars(save_path, 12));
    if (!file_ready(context_, save_path)) {
      console_print("...Missing!\n");
    } else if (!save_file_long_enough(context_, save_path) || !verify_save_checksum(context_, save_path)) {
      // A save file too short for the patched layout would be lengthened by
      // the writes and its new tail would land on patched data.
      console_print("...Damaged!\n");
    } else {
      console_print("...Found\n");
      save_usable_ = true;
    }
    console_print("\nPatching Data Files\n");
    return true;
  }

  void data_steps() {
    if (due(SECTION_CAR_DRIVER_DATA)) {
      Status placed = stream_.seek(table_[SECTION_CAR_DRIVER_DATA].offset);
      console_print("  Car/Driver Data");
      verdict(placed ? patch_car_data(context_, stream_, game_dir_, version_, save_usable_) : std::move(placed));
    }
    if (due(SECTION_GAME_SETTINGS)) {
      Status placed = stream_.seek(table_[SECTION_GAME_SETTINGS].offset);
      console_print("  Game Settings");
      verdict(placed ? patch_game_settings(context_, stream_, game_dir_, version_, save_usable_) : std::move(placed));
    }
    if (save_usable_) {
      console_print("  Writing Checksum");
      verdict(write_save_checksum(context_, game_file_path(game_dir_, "F1GSTATE.SAV")));
    }
  }

  void jam_section(SectionKind kind, std::string_view heading) {
    if (!due(kind)) return;
    console_print(heading);
    std::int64_t position = table_[kind].offset;
    const int count = section_entry_count(kind, table_[kind]);
    for (int i = 0; i < count; ++i) {
      JamEntryHeader header;
      if (!read_jam_header(item(kind, i), position, header, position)) return entry_unreadable();
      const std::string_view name(header.name.data());
      console_print("  ");
      print_package_text(name);
      verdict(install_jam(context_, stream_, name, game_dir_, header.body_size, header.packed));
    }
  }

  void cockpits() {
    if (!due(SECTION_COCKPITS)) return;
    console_print("\nPatching Cockpit(s)\n");
    std::int64_t position = table_[SECTION_COCKPITS].offset;
    for (int i = 0; i < section_entry_count(SECTION_COCKPITS, table_[SECTION_COCKPITS]); ++i) {
      CockpitEntryHeader header;
      if (!read_fixed_header(position, header.detail, header.bitmap_size)) return entry_unreadable();
      position += 5 + static_cast<std::int64_t>(header.bitmap_size) + COCKPIT_TABLES_SIZE;
      // The tables are read on from where the picture's copy stopped.
      Status installed = install_cockpit_bitmap(context_, stream_, game_dir_, header.detail, header.bitmap_size);
      if (installed) installed = patch_cockpit_tables(context_, stream_, game_dir_, header.detail);
      verdict(std::move(installed));
    }
  }

  void sound_effects() {
    if (!due(SECTION_SOUND_EFFECTS)) return;
    console_print("\nPatching Sound Effect(s)\n");
    // All effects go into the catalogue in one pass; their lines come out as
    // if each had been installed on its own.
    std::vector<SoundEffect> effects;
    bool unreadable = false;
    std::int64_t position = table_[SECTION_SOUND_EFFECTS].offset;
    for (int i = 0; i < section_entry_count(SECTION_SOUND_EFFECTS, table_[SECTION_SOUND_EFFECTS]); ++i) {
      SoundEntryHeader header;
      if (!read_fixed_header(position, header.sample_number, header.body_size)) {
        unreadable = true;
        break;
      }
      position += 5 + static_cast<std::int64_t>(header.body_size);
      effects.push_back({header.sample_number, header.body_size, position - header.body_size});
    }
    install_sound_effects(context_, stream_, game_dir_, effects, [this](Status status) { verdict(std::move(status)); });
    if (unreadable) entry_unreadable();
  }

 private:
  const PackageItem& item(SectionKind kind, int i) const {
    return index_.items[first_item_[kind] + static_cast<std::size_t>(i)];
  }

  // Reads `size` bytes of the package at `position` through the stream,
  // which then stands behind them; the seek is left out where the stream
  // already stands there (behind the body the last step read, as a rule).
  bool read_package_at(std::int64_t position, std::uint8_t* bytes, std::size_t size) {
    return (stream_.tell() == position || stream_.seek(position).ok()) && stream_.read_exact(bytes, size).ok();
  }

  // The package was checked whole before the run, and each header is read
  // again where the walk of its section finds it, as it stands now. Where
  // that is the place the check found the entry at, its header is read in
  // one piece of the size the check found; a header that reads otherwise is
  // read again field by field. On success the stream stands at the body and
  // `next` holds where the section's next entry begins.
  bool read_jam_header(const PackageItem& checked, std::int64_t position, JamEntryHeader& header, std::int64_t& next) {
    const auto size = static_cast<std::size_t>(checked.body_start - checked.start);
    std::array<std::uint8_t, 7 + 255> bytes;
    if (position == checked.start && size <= bytes.size() && read_package_at(position, bytes.data(), size) &&
        decode_jam_entry_header(std::span(bytes.data(), size), header) == size) {
      next = position + static_cast<std::int64_t>(size) + header.body_size;
      return true;
    }
    return read_jam_entry_header(stream_, position, header, next);
  }

  // A cockpit's or sound effect's header: a byte and a 32-bit size. On
  // success the stream stands at the body.
  bool read_fixed_header(std::int64_t position, std::uint8_t& first, std::uint32_t& size) {
    std::array<std::uint8_t, 5> bytes;
    if (!read_package_at(position, bytes.data(), bytes.size())) return false;
    first = bytes[0];
    size = load_le32(bytes.data() + 1);
    return true;
  }

  // Every step ends here: a failed one is taken back whole by the journal.
  void verdict(Status step) {
    step = end_step(context_, std::move(step));
    if (step) {
      print_done(1);
    } else {
      print_error(1);
      run_failed_ = true;
      last_failure_ = std::move(step);
    }
  }

  // The package was checked whole before the run; a header that cannot be
  // read now means the file changed under the installer. The section's walk
  // cannot go on without it.
  void entry_unreadable() {
    console_print("  ");
    verdict(failure(Operation::READ, 0));
  }

  const InstallContext& context_;
  const RunOptions& options_;
  std::string_view game_dir_;
  File& stream_;
  const PackageIndex& index_;
  const SectionTable& table_;
  std::array<std::size_t, SECTION_KIND_COUNT> first_item_{};
  GameVersion version_ = GAME_VERSION_NONE;
  bool save_usable_ = false;
  bool run_failed_ = false;
  Status last_failure_;
};

}  // namespace

int run_patch_sequence(const InstallContext& context, const RunOptions& options, std::string_view game_dir,
                       std::string_view program_path, File& package_stream, const PackageIndex& index,
                       Status* last_failure) {
  PatchSequence sequence(context, options, game_dir, package_stream, index);
  if (sequence.data_due()) {
    if (!sequence.check_game_files()) {
      if (last_failure != nullptr) *last_failure = sequence.last_failure();
      show_usage(program_path);
      return 1;
    }
    sequence.data_steps();
  }
  sequence.jam_section(SECTION_CAR_JAMS, "\nPatching Car Jam(s)\n");
  sequence.jam_section(SECTION_HELMET_JAM, "\nPatching Helmet Jam\n");
  sequence.jam_section(SECTION_WHEEL_JAMS, "\nPatching Wheel Jam(s)\n");
  sequence.jam_section(SECTION_OTHER_JAMS, "\nPatching Jam File(s)\n");
  sequence.cockpits();
  sequence.sound_effects();
  package_stream.close();
  // The run's changes are all on disk; the journal goes. When it cannot, the
  // next start takes the run back, so it does not count as done.
  Status journal_dropped = finish_run(context);
  if (last_failure != nullptr) *last_failure = journal_dropped ? sequence.last_failure() : journal_dropped;
  if (sequence.failed() || !journal_dropped) {
    console_print("\nFailed to Patch all of the Game Files!\n");
    return 1;
  }
  console_print("\nAll Game Files Have Been Patched Successfully!\n");
  return 0;
}

}  // namespace ixtrove
