// The second half of the run: checks the game's files when data is due, then
// installs every due kind in the fixed order, one status line per step or
// entry, and ends with the summary line.
#ifndef IXTROVE_INSTALL_PATCH_SEQUENCE_H_
#define IXTROVE_INSTALL_PATCH_SEQUENCE_H_

#include <array>
#include <string_view>

#include "journal/install_context.h"
#include "package/package.h"
#include "platform/status.h"

namespace ixtrove {

class File;

// What the command line asks of the run.
struct RunOptions {
  std::array<bool, SECTION_KIND_COUNT> enabled{true, true, true, true, true, true, true, true};
  bool list_contents = false;  // -F
  bool show_help = false;      // -?
  bool undo = false;           // -U
};

// Installs what `index` (the checked package of `package_stream`) holds,
// every step through `context` (the run's held tree and journal).
// Returns the exit code. Closes the package stream before the summary. When
// `last_failure` is given it gets the reason of the last step that failed
// (or of the journal that could not be finished); a success when none did.
int run_patch_sequence(const InstallContext& context, const RunOptions& options, std::string_view game_dir,
                       std::string_view program_path, File& package_stream, const PackageIndex& index,
                       Status* last_failure = nullptr);

}  // namespace ixtrove

#endif  // IXTROVE_INSTALL_PATCH_SEQUENCE_H_
