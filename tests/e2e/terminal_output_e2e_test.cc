// What the installer writes when its standard output is a terminal: the
// bytes as the terminal receives them, read back through a pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "console/console.h"
#include "package/package_writer.h"
#include "standin/game_tree.h"
#include "support/dos_text.h"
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
  const std::string usage = testing::usage_text("ixtrove", /*bare=*/true);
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

using testing::DOS_JAM_NAME_437;
using testing::DOS_JAM_NAME_UTF8;
using testing::DOS_MESSAGE_437;
using testing::DOS_MESSAGE_UTF8;

// Everything after the band: the message block and the install of one jam.
std::string install_output(const std::string& message, const std::string& jam_name) {
  // Two of the three newlines end the message, and the third puts an empty line before the jam
  // heading.
  return message + "\n\n\nPatching Car Jam(s)\n  " + jam_name + "....Done!\n" +
         "\nAll Game Files Have Been Patched Successfully!\n";
}

class AddonTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A full tree is needed here, unlike for message-only packages, because a jam is really
    // installed.
    standin::make_game_tree(dir_.path() / "GP2");
    PackageContents contents;
    // The package holds code page 437 bytes in both the message and the jam's name, so the tests
    // can see whether each is converted on output.
    contents.message = message_text(DOS_MESSAGE_437);
    contents.car_jams.push_back(JamItem{DOS_JAM_NAME_437, testing::pattern_bytes(300, 7), 0, 0});
    installer_ = testing::make_installer(dir_.path() / "ADDON.EXE", contents).string();
  }

  TempDir dir_;
  std::string installer_;
};

// Sets one environment variable of this process (and so of the programs it
// starts) while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedVariable() {
    // A variable that was not set before is removed again; one that was set but empty gets its
    // empty value back.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly over a later change.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Kept as a pointer, so the name must outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(AddonTextTest, PipedOutputCarriesThePackagesBytes) {
  // Even where the locale is UTF-8.
  const ScopedVariable locale("LC_ALL", "C.UTF-8");
  const RunResult result = testing::run_program(installer_, {"ADDON.EXE", "GP2"}, dir_.path());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // LC_ALL outranks the other locale variables, yet the bytes stay in code page 437: conversion
  // depends on a terminal, not on the locale alone.
  EXPECT_EQ(result.out, install_output(DOS_MESSAGE_437, DOS_JAM_NAME_437));
}

// Each run installs into the same game again, which changes nothing of the
// output.
TEST_F(AddonTextTest, TerminalShowsTheTextInTheLocalesCodeset) {
  struct Case {
    const char* name;
    EnvironmentChanges locale;
    std::string after_band;
  };
  // In the second case LC_CTYPE overrides LANG for the character set, so the text is converted
  // although LANG is "C". Without a UTF-8 locale the package's bytes pass unchanged.
  const Case cases[] = {
      {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}, install_output(DOS_MESSAGE_UTF8, DOS_JAM_NAME_UTF8)},
      {"LC_CTYPE=C.UTF-8",
       {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}},
       install_output(DOS_MESSAGE_UTF8, DOS_JAM_NAME_UTF8)},
      {"LANG=C", {{"LANG", "C"}}, install_output(DOS_MESSAGE_437, DOS_JAM_NAME_437)},
      {"no locale", {}, install_output(DOS_MESSAGE_437, DOS_JAM_NAME_437)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three locale variables are cleared first, since an LC_ALL inherited from the machine
    // running the tests would override what a case sets.
    EnvironmentChanges environment = {{"NO_COLOR", std::nullopt},
                                      {"TERM", "xterm"},
                                      {"LANG", std::nullopt},
                                      {"LC_ALL", std::nullopt},
                                      {"LC_CTYPE", std::nullopt}};
    // Replaces the cleared entries with the case's own; "no locale" adds nothing and leaves all
    // three unset.
    for (const auto& [name, value] : c.locale) environment[name] = value;
    const RunResult result = testing::run_on_terminal(installer_, {"ADDON.EXE", "GP2"}, dir_.path(), environment);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // The band is the same in all four cases, whichever codeset the text after it is in.
    EXPECT_EQ(result.out, banner_text() + c.after_band);
  }
}

// A message's escape sequences (set the window title, clear the screen, a
// colour) and other control bytes never reach a terminal as control codes:
// each is the glyph a PC draws for it, or '?' where the character set is not
// known; a pipe still gets the message's bytes.
TEST_F(AddonTextTest, ControlBytesNeverDriveATerminal) {
  const std::string message = "\x1B]0;title\a\x1B[2J\x1B[31mred\x01\x7F\r\nend\b";
  PackageContents contents;
  contents.message = message_text(message);
  contents.car_jams.push_back(JamItem{"A\x7F.JAM", testing::pattern_bytes(300, 7), 0, 0});
  const std::string installer = testing::make_installer(dir_.path() / "ESCAPE.EXE", contents).string();
  struct Case {
    const char* name;
    std::optional<std::string> locale;  // none: piped
    std::string out;
  };
  const Case cases[] = {
      {"LANG=C.UTF-8", "C.UTF-8",
       banner_text() + install_output("\u2190]0;title\a\u2190[2J\u2190[31mred\u263A\u2302\r\nend\b", "A\u2302.JAM")},
      {"LANG=C", "C", banner_text() + install_output("?]0;title\a?[2J?[31mred??\r\nend\b", "A?.JAM")},
      {"piped", std::nullopt, install_output(message, "A\x7F.JAM")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result;
    if (c.locale) {
      const EnvironmentChanges environment = {{"NO_COLOR", std::nullopt},
                                              {"TERM", "xterm"},
                                              {"LANG", *c.locale},
                                              {"LC_ALL", std::nullopt},
                                              {"LC_CTYPE", std::nullopt}};
      result = testing::run_on_terminal(installer, {"ESCAPE.EXE", "GP2"}, dir_.path(), environment);
    } else {
      const ScopedVariable locale("LC_ALL", "C.UTF-8");
      result = testing::run_program(installer, {"ESCAPE.EXE", "GP2"}, dir_.path());
    }
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
  }
}

}  // namespace
}  // namespace ixtrove
