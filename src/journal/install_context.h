// What a run's workers reach the game through, made by the run driver and
// passed down to every step: the game tree held for the run and the run's
// journal. A context without them (a tool, or a test of one worker) has the
// write path reach each file through its folder, opened by path for the
// call, and record nothing.
//
// While the patch sequence holds the changes of several steps for one
// commit (a ChangeGroup), the context carries the group, and what the
// workers print for those steps goes to `lines` instead of standard output:
// the sequence prints it, with each step's verdict, once the group is on
// disk.
#ifndef IXTROVE_JOURNAL_INSTALL_CONTEXT_H_
#define IXTROVE_JOURNAL_INSTALL_CONTEXT_H_

#include <string>
#include <string_view>

#include "platform/status.h"

namespace ixtrove {

class ChangeGroup;
class Journal;
class PinnedTree;

struct InstallContext {
  PinnedTree* tree = nullptr;    // the game directory and its folders, held
  Journal* journal = nullptr;    // every change recorded first; null: none
  ChangeGroup* group = nullptr;  // changes held for one commit; null: each is made at once
  std::string* lines = nullptr;  // what the workers print while a group holds their changes
};

// A worker's text for its status line: to standard output, or held with
// the context's group.
void step_print(const InstallContext& context, std::string_view text);
// One progress dot, the same way.
void step_progress(const InstallContext& context);

// Ends a step of the run: a failed one (`step` a failure) is taken back
// whole by the journal. Returns `step`.
Status end_step(const InstallContext& context, Status step);
// Ends the run: its journal is dropped (see Journal::finish); a success with
// no journal.
Status finish_run(const InstallContext& context);

}  // namespace ixtrove

#endif  // IXTROVE_JOURNAL_INSTALL_CONTEXT_H_
