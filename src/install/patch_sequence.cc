#include "install/patch_sequence.h"

#include <array>
#include <optional>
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
#include "journal/write_path.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

class PatchSequence {
 public:
  PatchSequence(const InstallContext& context, const RunOptions& options, std::string_view game_dir,
                std::string_view program_path, File& package_stream, const PackageIndex& index)
      : context_(context),
        options_(options),
        game_dir_(game_dir),
        program_path_(program_path),
        stream_(package_stream),
        index_(index),
        table_(index.table),
        steps_(context) {
    // During a run the steps' changes are held and made in groups (one sync
    // of each file, few of the journal and the folders); each step's line
    // is printed once its group is on disk.
    if (context.tree != nullptr && context.journal != nullptr) {
      group_.emplace(*context.tree, *context.journal);
      steps_.group = &*group_;
      steps_.lines = &lines_;
    }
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
    std::string why;
    version_ = detect_game_version(context_, game_dir_, &why);
    if (version_ == GAME_VERSION_NONE) {
      last_failure_ = failure(Operation::CHECK, 0, "GP2.EXE");
      explain_lines({why + ".", "Put back the game's own GP2.EXE, or leave out car/driver data and game settings "
                                "(-D -G)."});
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

  // Each step begins at a safe point: an interrupt (Ctrl-C) met there stops
  // the run, and the run driver takes it back.
  void data_steps() {
    if (due(SECTION_CAR_DRIVER_DATA) && !interrupt_requested()) {
      begin_step();
      Status placed = stream_.seek(table_[SECTION_CAR_DRIVER_DATA].offset);
      print("  Car/Driver Data");
      verdict(placed ? patch_car_data(steps_, stream_, game_dir_, version_, save_usable_) : std::move(placed));
    }
    if (due(SECTION_GAME_SETTINGS) && !interrupt_requested()) {
      begin_step();
      Status placed = stream_.seek(table_[SECTION_GAME_SETTINGS].offset);
      print("  Game Settings");
      verdict(placed ? patch_game_settings(steps_, stream_, game_dir_, version_, save_usable_) : std::move(placed));
    }
    if (save_usable_ && !interrupt_requested()) {
      begin_step();
      print("  Writing Checksum");
      verdict(write_save_checksum(steps_, game_file_path(game_dir_, "F1GSTATE.SAV")));
    }
  }

  void jam_section(SectionKind kind, std::string_view heading) {
    if (!due(kind) || interrupt_requested()) return;
    print(heading);
    std::int64_t position = table_[kind].offset;
    const int count = section_entry_count(kind, table_[kind]);
    for (int i = 0; i < count && !interrupt_requested(); ++i) {
      begin_step();
      JamEntryHeader header;
      if (!read_jam_header(item(kind, i), position, header, position)) return entry_unreadable();
      const std::string_view name(header.name.data());
      print("  ");
      print_name(name);
      verdict(install_jam(steps_, stream_, name, game_dir_, header.body_size, header.packed));
    }
  }

  void cockpits() {
    if (!due(SECTION_COCKPITS) || interrupt_requested()) return;
    print("\nPatching Cockpit(s)\n");
    // The tables go to fixed places of GP2.EXE: only into a build the
    // installer knows, identified here when the game-file check did not run.
    std::string why;
    if (version_ == GAME_VERSION_NONE) version_ = identify_game_version(context_, game_dir_, &why);
    std::int64_t position = table_[SECTION_COCKPITS].offset;
    for (int i = 0; i < section_entry_count(SECTION_COCKPITS, table_[SECTION_COCKPITS]) && !interrupt_requested();
         ++i) {
      begin_step();
      CockpitEntryHeader header;
      if (!read_fixed_header(position, header.detail, header.bitmap_size)) return entry_unreadable();
      position += 5 + static_cast<std::int64_t>(header.bitmap_size) + COCKPIT_TABLES_SIZE;
      if (version_ == GAME_VERSION_NONE) {
        // Neither the picture nor the tables: the one goes with the other.
        print("  ");
        print(header.detail == COCKPIT_LOW_DETAIL ? "CPITLOW.PCX" : "CPITHI.PCX");
        verdict(failure(Operation::CHECK, 0, "GP2.EXE"),
                {why + ": the cockpit was not installed, and GP2.EXE and the picture are as they were."});
        continue;
      }
      // The tables are read on from where the picture's copy stopped.
      Status installed = install_cockpit_bitmap(steps_, stream_, game_dir_, header.detail, header.bitmap_size);
      if (installed) installed = patch_cockpit_tables(steps_, stream_, game_dir_, header.detail);
      verdict(std::move(installed));
    }
  }

  void sound_effects() {
    if (!due(SECTION_SOUND_EFFECTS) || interrupt_requested()) return;
    print("\nPatching Sound Effect(s)\n");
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
    begin_step();
    // The effects share the one new catalogue: an effect that fails hands
    // nothing over, and drops nothing of the others'.
    install_sound_effects(steps_, stream_, game_dir_, effects,
                          [this](Status status) { verdict(std::move(status), {}, /*drop=*/false); });
    if (unreadable) {
      begin_step();
      entry_unreadable();
    }
  }

  // Makes the changes the group holds and prints the lines of their steps,
  // each with its verdict: the group is one step of the journal, taken back
  // whole when it could not be made, and then each of its steps failed.
  void commit_group() {
    if (!group_) return;
    cut_lines();
    Status committed = group_->commit();
    committed = end_step(context_, std::move(committed));
    std::vector<Held> held = std::move(held_);
    held_.clear();
    for (Held& piece : held) {
      switch (piece.kind) {
        case Held::PLAIN:
          console_print(piece.text);
          break;
        case Held::PACKAGE_TEXT:
          print_package_text(piece.text);
          break;
        case Held::VERDICT:
          say_verdict(piece.status ? committed : std::move(piece.status), piece.explanation);
          break;
      }
    }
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

  // What the steps print while a group holds their changes, in order: text,
  // text from the package, and each step's verdict.
  struct Held {
    enum Kind { PLAIN, PACKAGE_TEXT, VERDICT } kind = PLAIN;
    std::string text;
    Status status;                         // VERDICT
    std::vector<std::string> explanation;  // VERDICT: said instead of the reason
  };

  // Each step begins here: a full group is made first, so that the step
  // finds a temporary name free.
  void begin_step() {
    if (!group_) return;
    if (group_->full()) commit_group();
    mark_ = group_->mark();
  }

  void print(std::string_view text) { step_print(steps_, text); }
  void print_name(std::string_view name) {
    if (!group_) return print_package_text(name);
    cut_lines();
    held_.push_back({Held::PACKAGE_TEXT, std::string(name), {}, {}});
  }
  // What the workers printed, as one piece.
  void cut_lines() {
    if (lines_.empty()) return;
    held_.push_back({Held::PLAIN, std::move(lines_), {}, {}});
    lines_.clear();
  }

  // Every step ends here. Held in a group, a failed step has what it handed
  // over dropped (with `drop`) and its verdict waits for the group; else a
  // failed one is taken back whole by the journal at once.
  void verdict(Status step, std::vector<std::string> explanation = {}, bool drop = true) {
    if (group_) {
      if (!step && drop) group_->drop_since(mark_);
      cut_lines();
      held_.push_back({Held::VERDICT, {}, std::move(step), std::move(explanation)});
      return;
    }
    say_verdict(end_step(context_, std::move(step)), explanation);
  }

  void say_verdict(Status step, const std::vector<std::string>& explanation) {
    if (step) {
      print_done(1);
      return;
    }
    print_error(1);
    // A reason met again (a journal that takes no more records) is said
    // without its advice.
    if (!explanation.empty()) {
      explain_lines(explanation);
    } else if (step == last_failure_) {
      explain_lines({failure_reason(step).front()});
    } else {
      explain_failure(step);
    }
    run_failed_ = true;
    last_failure_ = std::move(step);
  }

  // The package was checked whole before the run; a header that cannot be
  // read now means the file changed under the installer. The section's walk
  // cannot go on without it.
  void entry_unreadable() {
    print("  ");
    verdict(failure(Operation::READ, 0, usage_base_name(program_path_)));
  }

  const InstallContext& context_;
  const RunOptions& options_;
  std::string_view game_dir_;
  std::string_view program_path_;
  File& stream_;
  const PackageIndex& index_;
  const SectionTable& table_;
  std::array<std::size_t, SECTION_KIND_COUNT> first_item_{};
  GameVersion version_ = GAME_VERSION_NONE;
  bool save_usable_ = false;
  bool run_failed_ = false;
  Status last_failure_;
  InstallContext steps_;  // what the steps get: the run's context, with the group
  std::optional<ChangeGroup> group_;
  ChangeGroup::Mark mark_;
  std::string lines_;  // what the workers printed since the last piece
  std::vector<Held> held_;
};

}  // namespace

int run_patch_sequence(const InstallContext& context, const RunOptions& options, std::string_view game_dir,
                       std::string_view program_path, File& package_stream, const PackageIndex& index,
                       Status* last_failure) {
  PatchSequence sequence(context, options, game_dir, program_path, package_stream, index);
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
  sequence.commit_group();
  package_stream.close();
  // Interrupted: the run driver takes the run back as a restore would.
  if (interrupt_requested()) return 1;
  // The run's changes are all on disk; the journal goes. When it cannot, the
  // next start takes the run back, so it does not count as done.
  Status journal_dropped = finish_run(context);
  if (last_failure != nullptr) *last_failure = journal_dropped ? sequence.last_failure() : journal_dropped;
  if (sequence.failed() || !journal_dropped) {
    console_print("\nFailed to Patch all of the Game Files!\n");
    if (!journal_dropped) {
      explain_lines(failure_reason(journal_dropped), "  ");
      explain_lines({"The next start of an installer takes this install back."}, "  ");
    }
    return 1;
  }
  console_print("\nAll Game Files Have Been Patched Successfully!\n");
  return 0;
}

}  // namespace ixtrove
