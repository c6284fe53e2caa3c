// The second half of the run: checks the game's files when data is due, then
// installs every due kind in the fixed order, one status line per step or
// entry, and ends with the summary line.
#ifndef IXTROVE_DRIVER_PATCH_SEQUENCE_H_
#define IXTROVE_DRIVER_PATCH_SEQUENCE_H_

#include <string_view>

#include "driver/package.h"

namespace ixtrove {

class File;
struct RunOptions;

// Returns the exit code. Closes the package stream before the summary.
int run_patch_sequence(const RunOptions& options, std::string_view game_dir, std::string_view program_path,
                       File& package_stream, const SectionTable& table);

}  // namespace ixtrove

#endif  // IXTROVE_DRIVER_PATCH_SEQUENCE_H_
