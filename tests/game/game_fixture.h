// A stand-in game directory for the data patches: a GP2.EXE and a save file
// of noise, and a way to run one patch step on a package body.
#ifndef IXTROVE_TESTS_GAME_GAME_FIXTURE_H_
#define IXTROVE_TESTS_GAME_GAME_FIXTURE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "game/game_version.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace ixtrove::testing {

// Long enough for every build's patched places; the save file has just the
// patched layout and its tail.
constexpr std::size_t STANDIN_EXE_LENGTH = 2000000;
constexpr std::size_t STANDIN_SAVE_LENGTH = 15946;

// Pseudo-random bytes, made once for each length and seed.
const Bytes& noise(std::size_t length, std::uint32_t seed);

using PatchStep = Status (*)(const InstallContext& context, File& package_stream, std::string_view game_dir,
                             GameVersion version, bool save_usable);

struct StandInGame {
  TempDir dir;
  const Bytes& exe;
  const Bytes& save;

  StandInGame(std::uint32_t seed, bool with_save);
  // DOS-formed path of a file in the game directory.
  std::string dos(const char* name) const { return dir.path().string() + "\\" + name; }

  // Runs `step` on a package holding `package`; `printed` receives what it
  // printed and `position` where the package stream stands afterwards.
  Status patch(PatchStep step, const Bytes& package, GameVersion version, bool save_usable, std::string& printed,
               std::int64_t* position = nullptr);
};

}  // namespace ixtrove::testing

#endif  // IXTROVE_TESTS_GAME_GAME_FIXTURE_H_
