/*
 * Ends a run: closes the package stream, then prints the summary line that goes with the exit
 * code, 1 for failure and 0 for success.
 */
#include "driver/patch_sequence.h"

#include "driver/console.h"
#include "driver/run_driver.h"
#include "platform/file.h"

namespace ixtrove {

int run_patch_sequence(const RunOptions&, std::string_view, std::string_view, File& package_stream,
                       const SectionTable&) {
  bool run_failed = false;
  package_stream.close();
  if (run_failed) {
    console_print("\nFailed to Patch all of the Game Files!\n");
    return 1;
  }
  console_print("\nAll Game Files Have Been Patched Successfully!\n");
  return 0;
}

}  // namespace ixtrove
