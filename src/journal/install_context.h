// What a run's workers reach the game through, made by the run driver and
// passed down to every step: the game tree held for the run and the run's
// journal. A context without them (a tool, or a test of one worker) has the
// write path reach each file through its folder, opened by path for the
// call, and record nothing.
#ifndef IXTROVE_JOURNAL_INSTALL_CONTEXT_H_
#define IXTROVE_JOURNAL_INSTALL_CONTEXT_H_

#include "platform/status.h"

namespace ixtrove {

class Journal;
class PinnedTree;

struct InstallContext {
  PinnedTree* tree = nullptr;  // the game directory and its folders, held
  Journal* journal = nullptr;  // every change recorded first; null: none
};

// Ends a step of the run: a failed one (`step` a failure) is taken back
// whole by the journal. Returns `step`.
Status end_step(const InstallContext& context, Status step);
// Ends the run: its journal is dropped (see Journal::finish); a success with
// no journal.
Status finish_run(const InstallContext& context);

}  // namespace ixtrove

#endif  // IXTROVE_JOURNAL_INSTALL_CONTEXT_H_
