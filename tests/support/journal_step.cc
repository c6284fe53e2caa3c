/*
 * Runs the work between opening and finishing a Journal, and reports success only when both
 * succeed.
 */
#include "support/journal_step.h"

#include <string>

#include "journal/journal.h"

namespace ixtrove::testing {

bool run_as_step(std::string_view game_dir, const std::function<bool()>& work) {
  Journal journal{std::string(game_dir), /*keep_restore_point=*/false};
  const bool ok = journal.end_step(work());
  // finish() stands first so that it runs even when ok is false.
  return journal.finish() && ok;
}

}  // namespace ixtrove::testing
