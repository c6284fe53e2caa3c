// The manual page and the shell completion of ixtrove-pack against what the
// tool itself accepts: its subcommands and options as its own help lists
// them, and the manifest keys its reader knows.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "pack/pack_manifest.h"
#include "support/installer_run.h"
#include "support/test_support.h"
#include "tools/pack_fixture.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using testing::pack;

// Checks the manual page, the README and the bash completion against the tool, so that a new
// subcommand, option or manifest key can't be added without them. The expected names aren't listed
// here: subcommands and options_of read them from the tool's own help text, and manifest_keys
// supplies the keys. The tests thus depend on the layout of the help, with its "Subcommands:" and
// "Options:" headings and indented entries.
std::string source_text(const char* relative) {
  const testing::Bytes bytes = testing::read_file(fs::path(IXTROVE_SOURCE_DIR) / relative);
  return std::string(bytes.begin(), bytes.end());
}

// The subcommands `ixtrove-pack --help` lists.
std::vector<std::string> subcommands() {
  const std::string help = pack({"--help"}).out;
  std::vector<std::string> names;
  const std::size_t list = help.find("Subcommands:\n");
  EXPECT_NE(list, std::string::npos) << help;
  // 13 is the length of "Subcommands:" with its line end, so reading starts at the first entry.
  std::istringstream lines(help.substr(list + 13));
  // The list ends at the first line that isn't indented by two blanks, such as an empty one.
  for (std::string line; std::getline(lines, line) && line.starts_with("  ");) {
    // The name runs from column 2 to the next blank: in "  build  ..." that blank is at 7, so 7 -
    // 2 = 5 characters are taken.
    names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

// The options `ixtrove-pack COMMAND --help` lists ("" for the tool's own).
std::set<std::string> options_of(const std::string& command) {
  std::vector<std::string> args = {"--help"};
  // The command goes in front, giving for example "build --help".
  if (!command.empty()) args.insert(args.begin(), command);
  const std::string help = pack(args).out;
  const std::string listed = help.substr(help.find("Options:\n"));
  std::set<std::string> options;
  // An option must follow a blank, a comma or the start, so the hyphen inside a word like
  // "high-detail" doesn't count. The second group leaves that leading character out.
  const std::regex option("(^|[ ,])(--?[a-z][a-z-]*)");
  for (std::sregex_iterator it(listed.begin(), listed.end(), option), end; it != end; ++it) {
    options.insert((*it)[2].str());
  }
  return options;
}

// The option as groff writes it: each hyphen escaped.
std::string in_roff(const std::string& option) {
  std::string escaped;
  // "--stub" becomes "\-\-stub".
  for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
  return escaped;
}

TEST(PackManualTest, ManualNamesEverySubcommandOptionKeyAndExitCode) {
  const std::string manual = source_text("man/ixtrove-pack.1");
  const std::vector<std::string> commands = subcommands();
  // If the help were misread and gave no commands, the loops below would pass without checking
  // anything.
  ASSERT_GE(commands.size(), 6u);
  for (const std::string& command : commands) {
    // The line end in the pattern keeps a command from matching a longer one that starts with it.
    EXPECT_NE(manual.find(".B ixtrove\\-pack " + command + "\n"), std::string::npos) << "synopsis: " << command;
    EXPECT_NE(manual.find(".TP\n.B " + command + "\n"), std::string::npos) << "described: " << command;
    for (const std::string& option : options_of(command)) {
      EXPECT_NE(manual.find(in_roff(option)), std::string::npos) << command << " " << option;
    }
  }
  for (const std::string& option : options_of("")) {
    EXPECT_NE(manual.find(in_roff(option)), std::string::npos) << option;
  }
  const std::string keys_section = manual.substr(manual.find(".SH MANIFEST"));
  for (const std::string_view key : manifest_keys()) {
    const std::string entry = ".B " + std::string(key) + "\n";
    // In man pages .TQ adds a further tag to the description begun by .TP, so keys that share a
    // description count as well.
    EXPECT_TRUE(keys_section.find(".TP\n" + entry) != std::string::npos ||
                keys_section.find(".TQ\n" + entry) != std::string::npos)
        << "key: " << key;
  }
  const std::string exit_status = manual.substr(manual.find(".SH EXIT STATUS"));
  for (const char* code : {"0", "1", "2"}) {
    EXPECT_NE(exit_status.find(std::string(".TP\n.B ") + code + "\n"), std::string::npos) << "exit code " << code;
  }
  // The README's table of keys names every key too.
  const std::string readme = source_text("README.md");
  for (const std::string_view key : manifest_keys()) {
    EXPECT_NE(readme.find("| `" + std::string(key) + "` |"), std::string::npos) << "README key: " << key;
  }
}

#ifndef _WIN32
// bash completes the first word to every subcommand and "-" after one to
// every option it takes.
TEST(PackManualTest, BashCompletionOffersEverySubcommandAndOption) {
  testing::TempDir dir;
  const std::string script = (fs::path(IXTROVE_SOURCE_DIR) / "tools/pack/completion/ixtrove-pack.bash").string();
  // Does by hand what bash does on Tab: sets the words and the index of the current one, calls the
  // completion function and prints its replies one to a line. The words are shell text, so ''
  // stands for an empty word.
  auto complete = [&](const std::string& words, int word) {
    const testing::RunResult run = testing::run_program(
        "/bin/bash",
        {"bash", "-c",
         "source '" + script + "'; COMP_WORDS=(" + words + "); COMP_CWORD=" + std::to_string(word) +
             "; _ixtrove_pack; printf '%s\\n' \"${COMPREPLY[@]}\""},
        dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::set<std::string> offered;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      // With no replies printf still prints one empty line, which is not an offer.
      if (!line.empty()) offered.insert(line);
    }
    return offered;
  };
  const std::vector<std::string> commands = subcommands();
  // Word 0 is the program, so 1 is the subcommand. Comparing whole sets also catches offers the
  // tool doesn't know.
  EXPECT_EQ(complete("ixtrove-pack ''", 1), std::set<std::string>(commands.begin(), commands.end()));
  EXPECT_EQ(complete("ixtrove-pack -", 1), options_of(""));
  for (const std::string& command : commands) {
    EXPECT_EQ(complete("ixtrove-pack " + command + " -", 2), options_of(command)) << command;
  }
  // Word 4 is the value of --stub, which is completed too.
  EXPECT_EQ(complete("ixtrove-pack build m.toml --stub win", 4), std::set<std::string>{"windows"});
}
#endif

}  // namespace
}  // namespace ixtrove
