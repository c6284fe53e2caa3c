#include "cli/run_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
  if (element == "--version") {
    options.show_version = true;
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
  if (upper(letter) == 'L') {
    options.list_installs = true;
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

// The installer as the run shows it: the path it goes by (its own, or that
// of the add-on's installer it applies) and whether its own file carries no
// add-on.
struct Installer {
  std::string path;
  bool bare = false;
  bool add_on = false;  // the path is the add-on's installer named first
  int open_error = 0;   // why the add-on's installer did not open
};

int end_with_usage(std::string_view message, const Installer& installer,
                   const std::vector<std::string>& reasons = {}) {
  console_print(message);
  explain_lines(reasons, "  ");
  show_usage(installer.path, installer.bare);
  return 1;
}

// Whether the file holds the executable image alone, nothing behind it.
bool carries_nothing(File& own) {
  const std::int64_t end = executable_image_end(own);
  return end >= 0 && end == own.size();
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// Why `candidate` (a directory looked at for the game) holds no game.
std::string why_no_game(const std::string& candidate) {
  const std::string shown = candidate.empty() ? "." : candidate;
  const std::string native = native_path(candidate.empty() ? "." : candidate);
  std::string_view name = shown;
  if (std::size_t cut = name.find_last_of("\\/"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (!native_entry_exists(native)) return "no folder " + shown + " (" + std::strerror(ENOENT) + ")";
  if (!native_is_directory(native)) {
    if (same_name(name, "GP2.EXE")) {
      return shown + " is the game's program: name the folder that holds it";
    }
    return shown + " is a file, not the game's folder";
  }
  return "no GP2.EXE in " + shown;
}

// Whether `element`, the first one after the installer's name, names a file
// to take as an add-on's installer: a file (a folder is a game directory)
// and not the game's own program (named by mistake for its folder).
bool names_add_on(const std::string& element) {
  if (element.empty() || is_switch(element)) return false;
  const std::string native = native_path(element);
  if (!native_entry_exists(native) || native_is_directory(native)) return false;
  std::string_view name = element;
  if (std::size_t cut = name.find_last_of("\\/"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  return !same_name(name, "GP2.EXE");
}

// What is wrong with the installer's own file, for the player.
std::vector<std::string> why_no_data(const Installer& installer, bool opened, const PackageDamage& damage) {
  if (installer.add_on) {
    const std::string& where = damage.name.empty() ? damage.where : damage.name;
    if (!opened) return {installer.path + " cannot be read: " + std::strerror(installer.open_error)};
    std::vector<std::string> lines = {installer.path + " is not an add-on installer, or it is damaged at " + where +
                                      "."};
    if (!damage.what.empty()) lines.push_back("(" + damage.where + ": " + damage.what + ")");
    return lines;
  }
  if (installer.bare) {
    return {"This installer carries no add-on: name an add-on's installer first (" +
            usage_base_name(installer.path) + " ADDON.EXE GP2)."};
  }
  if (!opened) return {"this installer cannot read its own file: start it by its path"};
  const std::string& where = damage.name.empty() ? damage.where : damage.name;
  std::vector<std::string> lines = {"This installer is damaged at " + where + ": download it again."};
  if (!damage.what.empty()) lines.push_back("(" + damage.where + ": " + damage.what + ")");
  return lines;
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
  // From here on a first Ctrl-C only asks the run to stop at a safe point.
  catch_interrupts();
  show_banner();
  std::vector<std::string> args = program_arguments(argc, argv);
  if (args.empty()) args.emplace_back();
  // The installer's own file, read only for its package. One that carries
  // no package of its own applies the add-on's installer named first, as if
  // that one had been started: its file is read, never run.
  File package_stream = open_own_file(args[0]);
  Installer installer{args[0], package_stream && carries_nothing(package_stream)};
  if (installer.bare && args.size() > 1 && names_add_on(args[1])) {
    installer.path = args[1];
    installer.bare = false;
    installer.add_on = true;
    args.erase(args.begin() + 1);
    errno = 0;
    package_stream = File::open_native(native_path(installer.path), "rb", /*buffered=*/false);
    installer.open_error = errno;
  }
  const std::string& program_path = installer.path;
  const bool directory_typed = args.size() > 1 && !is_switch(args[1]);

  RunOptions options = read_switches(args);
  if (options.list_contents) options.enabled.fill(false);
  if (options.show_help) {
    show_usage(program_path, installer.bare);
    return 0;
  }
  if (options.show_version) {
    show_version();
    return 0;
  }
  if (!any_enabled(options) && !options.list_contents && !options.undo && !options.list_installs)
    return end_with_usage("Nothing To Do!\n", installer);

  std::string game_dir;
  // GP2.EXE and F1GSTATE.SAV are made writable for the run; a run that fails
  // gives each back its read-only attribute unless a step that was done
  // changed it (the attribute goes with the bytes).
  bool exe_read_only = false;
  bool save_read_only = false;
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
    if (directory_typed) {
      candidates = {args[1]};
    } else {
      candidates = {args.size() > 1 ? args[1] : std::string(), ".", ".."};
    }
    // The game directory found is held for the whole run (the restore, -U
    // and the install alike), with the folders the run writes in.
    bool found = false;
    for (const std::string& candidate : candidates) {
      tree.emplace(candidate);
      exe_read_only = tree->is_open() && tree->root().read_only(tree->root().stored_name("GP2.EXE"));
      if (tree->is_open() && file_ready_at(tree->root(), tree->root().stored_name("GP2.EXE"))) {
        game_dir = candidate;
        found = true;
        break;
      }
    }
    if (!found) {
      std::vector<std::string> reasons;
      for (const std::string& candidate : candidates) {
        std::string reason = why_no_game(candidate);
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(std::move(reason));
      }
      return end_with_usage("Couldn't Find Game Files!\n", installer, reasons);
    }
  }

  std::optional<Journal> journal;
  // An undo writes the save file's checksum tail anew instead of taking
  // back the one the install wrote.
  const SaveFileRule save_rule{"F1GSTATE.SAV", static_cast<std::uint32_t>(SAVE_CHECKSUM_TAIL_SIZE),
                               [](std::string_view path) { return rewrite_save_checksum({}, path).ok(); }};
  const auto failed = [&](int code) {
    if (code == 0 || !tree) return code;
    const Directory& root = tree->root();
    for (const auto& [name, was_read_only] : {std::pair{"GP2.EXE", exe_read_only}, {"F1GSTATE.SAV", save_read_only}}) {
      const std::string stored = root.stored_name(name);
      if (was_read_only && !(journal && journal->changed(stored))) (void)root.make_read_only(stored);
    }
    return code;
  };
  if (!options.list_contents) {
    save_read_only = tree->root().read_only(tree->root().stored_name("F1GSTATE.SAV"));
    if (!lock.take(game_dir, std::string(JOURNAL_FOLDER) + "\\LOCK")) {
      console_print("Game Files Are in Use by Another Install!\n");
      // On Windows the lock is a file in IXTROVE, which a file of that name
      // keeps from being made.
      const std::string journal_name = tree->root().stored_name(JOURNAL_FOLDER);
      if (tree->root().kind(journal_name) == EntryKind::FILE) {
        explain_lines({journal_name + " is a file where the installer keeps its folder: move the file away, then "
                                      "start the installer again."},
                      "  ");
      } else {
        explain_lines({"Another installer is working on " + (game_dir.empty() ? std::string(".") : game_dir) +
                       ": let it finish, then start this one again."},
                      "  ");
      }
      return failed(1);
    }
    // A journal folder or run folder that is a link was not made by the
    // installer: nothing is read, taken back or removed through it.
    if (!tree->check_journal_folder()) return failed(1);
    // -L reads no package and changes nothing.
    if (options.list_installs) return list_installs(*tree);
    if (!restore_interrupted_install(*tree, save_rule)) {
      console_print("\nFailed to Patch all of the Game Files!\n");
      return failed(1);
    }
    // -U reads no package: it works from any installer.
    if (options.undo) return undo_last_install(*tree, save_rule);
    journal.emplace(*tree);
  }

  // Every file is opened binary (File adds 'b' to every mode).
  PackageIndex index;
  PackageDamage damage;
  if (!package_stream || !index_package(package_stream, index, damage)) {
    return failed(
        end_with_usage("Couldn't Find Data!\n", installer, why_no_data(installer, bool(package_stream), damage)));
  }

  if (options.list_contents) {
    list_contents(index.table);
    return 0;
  }

  // The restore point of this install keeps its name.
  journal->name_install(install_name_of(program_path, index.message, local_time_text()));
  // The check leaves the stream at the message block, behind the table.
  show_message(package_stream);
  // The run's context: every step reaches the game through it.
  const InstallContext context{&*tree, &*journal};
  const int code = run_patch_sequence(context, options, game_dir, program_path, package_stream, index);
  // An interrupt that came once the run was finished found it done.
  if (!interrupt_requested() || journal->finished()) return failed(code);
  // Interrupted (Ctrl-C and the like) at a safe point: the run is taken back
  // as the next start would, and nothing of it stays.
  console_print("\n");
  journal->leave_for_restore();
  journal.reset();
  if (!restore_interrupted_install(*tree, save_rule)) {
    console_print("\nInterrupted: the Install Could Not Be Taken Back Whole!\n");
    return failed(1);
  }
  console_print("Interrupted: the Game Files Are as They Were Before the Install.\n");
  return failed(1);
}

}  // namespace ixtrove
