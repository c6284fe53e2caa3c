#include "platform/helper_thread.h"

#include <gtest/gtest.h>

#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ixtrove {
namespace {

TEST(HelperThreadTest, EachPieceRunsOnceBeforeFinishReturns) {
  for (bool with_thread : {true, false}) {
    SCOPED_TRACE(with_thread ? "with a thread" : "without");
    HelperThread helper(with_thread);
    // Pieces one after another, each writing what the caller reads after
    // finish, with work of the caller's own in between.
    std::vector<int> seen(2000, 0);
    int index = 0;
    auto piece = [&] { seen[static_cast<std::size_t>(index)] += index + 1; };
    long ours = 0;
    for (index = 0; index < static_cast<int>(seen.size()); ++index) {
      helper.start(piece);
      for (int k = 0; k < index % 50; ++k) ours += k;
      helper.finish();
      ASSERT_EQ(seen[static_cast<std::size_t>(index)], index + 1);
      EXPECT_TRUE(helper.started());
    }
    EXPECT_GT(ours, 0);
    // A finished piece cannot be taken back; finish with none started waits for nothing.
    EXPECT_FALSE(helper.take_back());
    helper.finish();
  }
}

#ifndef _WIN32
// A forked child has the helper but not its thread: a piece it starts is
// never taken, so it can be taken back, or run by finish.
TEST(HelperThreadTest, ForkedChildTakesBackOrRunsItsOwnPieces) {
  HelperThread helper(true);
  int runs = 0;
  auto piece = [&] { ++runs; };
  helper.start(piece);
  helper.finish();
  ASSERT_EQ(runs, 1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    runs = 0;
    helper.start(piece);
    const bool cancelled = !helper.started() && helper.take_back() && runs == 0;
    helper.start(piece);
    helper.finish();
    ::_exit(cancelled && runs == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

}  // namespace
}  // namespace ixtrove
