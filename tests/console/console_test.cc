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
