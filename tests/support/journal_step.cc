/*
 * Runs one piece of work under a journal and finishes that journal whether or not the work
 * succeeded.
 */
#include "support/journal_step.h"

#include <string>

#include "journal/journal.h"

namespace ixtrove::testing {

Status run_as_step(std::string_view game_dir, const std::function<Status(const InstallContext&)>& work) {
  Journal journal{std::string(game_dir), /*keep_restore_point=*/false};
  const InstallContext context{&journal.tree(), &journal};
  Status step = journal.end_step(work(context));
  Status finished = journal.finish();
  // The step's own failure hides one from finish().
  return step ? finished : step;
}

}  // namespace ixtrove::testing
