// What the installer writes when its standard output is a terminal: the
// bytes as the terminal receives them, read back through a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "support/installer_run.h"
#include "support/terminal_run.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::EnvironmentChanges;
using testing::RunResult;
using testing::TempDir;

TEST(TerminalOutputE2eTest, PlainOutputWantedLeavesTheBandOut) {
  TempDir dir;
  const std::string usage = testing::usage_text("ixtrove");
  struct Case {
    const char* name;
    EnvironmentChanges environment;
    bool band;
  };
  const Case cases[] = {
      {"terminal", {{"NO_COLOR", std::nullopt}, {"TERM", "xterm"}}, true},
      {"NO_COLOR=1", {{"NO_COLOR", "1"}, {"TERM", "xterm"}}, false},
      {"NO_COLOR empty", {{"NO_COLOR", ""}, {"TERM", "xterm"}}, true},
      {"TERM=dumb", {{"NO_COLOR", std::nullopt}, {"TERM", "dumb"}}, false},
      {"no TERM", {{"NO_COLOR", std::nullopt}, {"TERM", std::nullopt}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = testing::run_on_terminal(IXTROVE_BINARY, {"ixtrove", "-?"}, dir.path(), c.environment);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, (c.band ? banner_text() : std::string()) + usage);
  }
}

}  // namespace
}  // namespace ixtrove
