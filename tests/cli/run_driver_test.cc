/*
 * Feeds argument lists to read_switches and checks the options it returns together with the list
 * it leaves behind. A recognised switch is overwritten with a dot instead of being removed, so the
 * other elements keep their positions.
 */
#include "cli/run_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ixtrove {
namespace {

struct SwitchCase {
  std::vector<std::string> args;  // after the program path
  std::string disabled;           // letters of the kinds left disabled, in table order
  bool list = false;
  bool help = false;
  std::vector<std::string> args_after;  // the elements as they then stand
};

std::string disabled_letters(const RunOptions& options) {
  // Indexed by section kind, so the letters must stay in the order of the kinds, one for each.
  static const char letters[] = "DGCHWJPS";
  std::string text;
  for (int kind = 0; kind < SECTION_KIND_COUNT; ++kind) {
    if (!options.enabled[kind]) text += letters[kind];
  }
  return text;
}

TEST(ReadSwitchesTest, Table) {
  // Only the first letter after the dash counts, in either case, so -dummy disables D just as
  // -Dfoo does. The long form --help is taken in lower case, while --HELP stays in the list, as do
  // -x, -Q and a lone dash.
  const std::vector<SwitchCase> cases = {
      {{}, "", false, false, {}},
      {{"C:\\GAMES\\GP2"}, "", false, false, {"C:\\GAMES\\GP2"}},
      {{"-D", "-G", "-C", "-H", "-W", "-J", "-P", "-S"},
       "DGCHWJPS",
       false,
       false,
       {".", ".", ".", ".", ".", ".", ".", "."}},
      {{"-d", "-g", "-c", "-h", "-w", "-j", "-p", "-s"},
       "DGCHWJPS",
       false,
       false,
       {".", ".", ".", ".", ".", ".", ".", "."}},
      {{"-f"}, "", true, false, {"."}},
      {{"-F"}, "", true, false, {"."}},
      {{"-?"}, "", false, true, {"."}},
      {{"--help"}, "", false, true, {"."}},
      {{"-Dfoo", "-dummy"}, "D", false, false, {".", "."}},
      {{"-?x"}, "", false, true, {"."}},
      {{"-x"}, "", false, false, {"-x"}},
      {{"-"}, "", false, false, {"-"}},
      {{"GP2", "-G", "-S"}, "GS", false, false, {"GP2", ".", "."}},
      {{"-G", "C:\\GAMES\\GP2"}, "G", false, false, {".", "C:\\GAMES\\GP2"}},
      {{"-F", "-?"}, "", true, true, {".", "."}},
      {{"GP2", "other", "-Q", "--HELP"}, "", false, false, {"GP2", "other", "-Q", "--HELP"}},
  };
  for (const SwitchCase& c : cases) {
    // Element 0 stands for the program path and must come back unchanged.
    std::vector<std::string> args = {"ADDON.EXE"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options = read_switches(args);
    std::string label = "case with " + std::to_string(c.args.size()) + " elements, first " +
                        (c.args.empty() ? std::string("none") : c.args[0]);
    EXPECT_EQ(disabled_letters(options), c.disabled) << label;
    EXPECT_EQ(options.list_contents, c.list) << label;
    EXPECT_EQ(options.show_help, c.help) << label;
    std::vector<std::string> expected = {"ADDON.EXE"};
    expected.insert(expected.end(), c.args_after.begin(), c.args_after.end());
    EXPECT_EQ(args, expected) << label;
  }
}

}  // namespace
}  // namespace ixtrove
