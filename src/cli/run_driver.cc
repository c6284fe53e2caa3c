#include "cli/run_driver.h"

#include <optional>
#include <string_view>

#include "console/console.h"
#include "game/game_paths.h"
#include "game/save_checksum.h"
#include "install/patch_sequence.h"
#include "journal/journal.h"
#include "journal/pinned_tree.h"
#include "package/package.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace ixtrove {

namespace {

// The switch letters, in the order of the section kinds they exclude.
constexpr std::string_view EXCLUDE_LETTERS = "DGCHWJPS";

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool apply_switch(const std::string& element, RunOptions& options) {
  if (element == "--help") {
    options.show_help = true;
    return true;
  }
  if (element.size() < 2 || element[0] != '-') return false;
  const char letter = element[1];
  if (letter == '?') {
    options.show_help = true;
    return true;
  }
  if (upper(letter) == 'F') {
    options.list_contents = true;
    return true;
  }
  if (upper(letter) == 'U') {
    options.undo = true;
    return true;
  }
  std::size_t kind = EXCLUDE_LETTERS.find(upper(letter));
  if (kind == std::string_view::npos) return false;
  options.enabled[kind] = false;
  return true;
}

bool is_switch(const std::string& element) {
  RunOptions scratch;
  return apply_switch(element, scratch);
}

bool any_enabled(const RunOptions& options) {
  for (bool enabled : options.enabled) {
    if (enabled) return true;
  }
  return false;
}

// The installer's own file: the path it was started by, else the system's
// path of the running executable. It is read in pieces of known sizes (a
// header, a body), each straight from the system: no stream buffer.
File open_own_file(std::string_view program_path) {
  File own = File::open_native(program_path, "rb", /*buffered=*/false);
  if (!own) {
    std::string running = running_executable_path();
    if (!running.empty()) own = File::open_native(running, "rb", /*buffered=*/false);
  }
  return own;
}

void list_contents(const SectionTable& table) {
  static constexpr std::string_view LABELS[SECTION_KIND_COUNT] = {
      "Car/Driver Data", "Game Settings", "Car Jams", "Helmet Jam",
      "Wheel Jams",      "Other Jams",    "Cockpits", "Sound Effects",
  };
  std::string text = "File Contains:\n";
  for (int kind = 0; kind < SECTION_KIND_COUNT; ++kind) {
    const SectionEntry& row = table[kind];
    if (row.count == 0) continue;
    text += '\t';
    text += LABELS[kind];
    if (section_has_entries(static_cast<SectionKind>(kind)) && kind != SECTION_HELMET_JAM) {
      text += "(" + std::to_string(row.count) + ")";
    }
    text += '\n';
  }
  text += '\n';
  console_print(text);
}

int end_with_usage(std::string_view message, std::string_view program_path) {
  console_print(message);
  show_usage(program_path);
  return 1;
}

}  // namespace

RunOptions read_switches(std::vector<std::string>& args) {
  RunOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (apply_switch(args[i], options)) args[i] = ".";
  }
  return options;
}

int run_installer(int argc, char** argv) {
  show_banner();
  std::vector<std::string> args = program_arguments(argc, argv);
  if (args.empty()) args.emplace_back();
  const std::string program_path = args[0];

  RunOptions options = read_switches(args);
  if (options.list_contents) options.enabled.fill(false);
  if (options.show_help) {
    show_usage(program_path);
    return 0;
  }
  if (!any_enabled(options) && !options.list_contents && !options.undo)
    return end_with_usage("Nothing To Do!\n", program_path);

  std::string game_dir;
  // One installer at a time per game directory, from before the first write
  // (a restore included) to the end of the run. The lock goes after the
  // tree (on Windows its folder can be removed only once the tree has let
  // go of it).
  DirectoryLock lock;
  std::optional<PinnedTree> tree;
  if (!options.list_contents) {
    // A typed directory is the only place looked at: falling back to "." or
    // ".." would patch another game than the one named. With nothing typed
    // (no element, or a switch first) the search runs from the first
    // element as it now stands ("" or "."), then "." and "..".
    std::vector<std::string> candidates;
    if (argc > 1 && !is_switch(argv[1])) {
      candidates = {args[1]};
    } else {
      candidates = {args.size() > 1 ? args[1] : std::string(), ".", ".."};
    }
    // The game directory found is held for the whole run (the restore, -U
    // and the install alike), with the folders the run writes in.
    bool found = false;
    for (const std::string& candidate : candidates) {
      tree.emplace(candidate);
      if (tree->is_open() && file_ready_at(tree->root(), tree->root().stored_name("GP2.EXE"))) {
        game_dir = candidate;
        found = true;
        break;
      }
    }
    if (!found) return end_with_usage("Couldn't Find Game Files!\n", program_path);
  }

  std::optional<Journal> journal;
  if (!options.list_contents) {
    if (!lock.take(game_dir, std::string(JOURNAL_FOLDER) + "\\LOCK")) {
      console_print("Game Files Are in Use by Another Install!\n");
      return 1;
    }
    // A journal folder or run folder that is a link was not made by the
    // installer: nothing is read, taken back or removed through it.
    if (!tree->check_journal_folder()) return 1;
    // An undo writes the save file's checksum tail anew instead of taking
    // back the one the install wrote.
    const SaveFileRule save_rule{"F1GSTATE.SAV", static_cast<std::uint32_t>(SAVE_CHECKSUM_TAIL_SIZE),
                                 [](std::string_view path) { return rewrite_save_checksum({}, path).ok(); }};
    if (!restore_interrupted_install(*tree, save_rule)) {
      console_print("\nFailed to Patch all of the Game Files!\n");
      return 1;
    }
    // -U reads no package: it works from any installer.
    if (options.undo) return undo_last_install(*tree, save_rule);
    journal.emplace(*tree);
  }

  // Every file is opened binary from here on (File adds 'b' to every mode).
  File package_stream = open_own_file(program_path);
  PackageIndex index;
  PackageDamage damage;
  if (!package_stream || !index_package(package_stream, index, damage)) {
    return end_with_usage("Couldn't Find Data!\n", program_path);
  }

  if (options.list_contents) {
    list_contents(index.table);
    return 0;
  }

  // The check leaves the stream at the message block, behind the table.
  show_message(package_stream);
  // The run's context: every step reaches the game through it.
  const InstallContext context{&*tree, &*journal};
  return run_patch_sequence(context, options, game_dir, program_path, package_stream, index);
}

}  // namespace ixtrove
