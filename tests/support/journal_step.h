// Workers run as steps of an install: a step that fails is taken back by the
// journal, not by the worker. Unit tests of a worker's failures run it the
// same way.
#ifndef IXTROVE_TESTS_SUPPORT_JOURNAL_STEP_H_
#define IXTROVE_TESTS_SUPPORT_JOURNAL_STEP_H_

#include <functional>
#include <string_view>

#include "journal/install_context.h"
#include "platform/status.h"

namespace ixtrove::testing {

// Runs `work` as the one step of a run in `game_dir`, with a journal: when it
// fails, its changes are taken back. The journal is dropped afterwards.
// Returns the step's status (or the journal's, when it could not be dropped).
// `work` gets the step's context (the journal's tree and the journal).
Status run_as_step(std::string_view game_dir, const std::function<Status(const InstallContext&)>& work);

}  // namespace ixtrove::testing

#endif  // IXTROVE_TESTS_SUPPORT_JOURNAL_STEP_H_
