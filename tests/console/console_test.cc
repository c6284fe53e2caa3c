#include "console/console.h"

#include <gtest/gtest.h>

#include "support/installer_run.h"
#include "support/test_support.h"

namespace ixtrove {
namespace {

using testing::ConsoleCapture;

TEST(ConsoleTest, StatusTextsWithAndWithoutLineEnd) {
  ConsoleCapture capture;
  print_done(0);
  print_done(1);
  print_error(0);
  print_error(1);
  print_progress();
  EXPECT_EQ(capture.text(), "Done!Done!\nError!Error!\n.");
}

}  // namespace
}  // namespace ixtrove

namespace ixtrove {
namespace {

TEST(ConsoleTest, UsageBaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\INSTALL\\ADDON.EXE", "ADDON"},
      {"./games/ADDON.EXE", "ADDON"},
      {"INSTALL", "INSTALL"},
      {"C:ADDON.EXE", "ADDON"},
      {"C:\\GAMES\\LONGINSTALLER.EXE", "LONGINST"},
      {"/usr/local/bin/williams-fw18", "williams"},
      {"my.addon.exe", "my.addon"},
  };
  for (const auto& [path, base] : cases) EXPECT_EQ(usage_base_name(path), base) << path;
}

TEST(ConsoleTest, UsageTextWhole) {
  ConsoleCapture capture;
  show_usage("C:\\GAMES\\LONGINSTALLER.EXE");
  EXPECT_EQ(capture.text(), testing::usage_text("LONGINST"));
}

}  // namespace
}  // namespace ixtrove

namespace ixtrove {
namespace {

// A window started from Explorer holds only the installer; one opened from a
// command prompt also holds the prompt. The difference cannot be shown under
// Wine, whose console never holds a Windows command prompt (started from a
// Unix shell, the installer is alone in it), so the decision is tested here.
TEST(ConsoleTest, KeyWaitOnlyInAWindowOfItsOwnWithNothingRedirected) {
  struct Case {
    bool owned_alone;
    bool stdin_redirected;
    bool stdout_redirected;
    bool wait;
  };
  const Case cases[] = {
      {true, false, false, true}, {true, true, false, false},   {true, false, true, false},
      {true, true, true, false},  {false, false, false, false}, {false, true, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_wait_wanted(c.owned_alone, c.stdin_redirected, c.stdout_redirected), c.wait)
        << c.owned_alone << c.stdin_redirected << c.stdout_redirected;
  }
}

}  // namespace
}  // namespace ixtrove
