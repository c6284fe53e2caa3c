#include "support/journal_step.h"

#include <string>

#include "journal/journal.h"

namespace ixtrove::testing {

Status run_as_step(std::string_view game_dir, const std::function<Status()>& work) {
  Journal journal{std::string(game_dir), /*keep_restore_point=*/false};
  Status step = journal.end_step(work());
  Status finished = journal.finish();
  return step ? finished : step;
}

}  // namespace ixtrove::testing
