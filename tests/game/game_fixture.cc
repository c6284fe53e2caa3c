#include "game/game_fixture.h"

#include <map>
#include <utility>

namespace ixtrove::testing {

const Bytes& noise(std::size_t length, std::uint32_t seed) {
  static std::map<std::pair<std::size_t, std::uint32_t>, Bytes> made;
  // Map nodes don't move when others are added, so the references held by StandInGame stay valid
  // while later calls insert more noise.
  auto [it, fresh] = made.try_emplace({length, seed});
  if (fresh) it->second = pattern_bytes(length, seed);
  return it->second;
}

StandInGame::StandInGame(std::uint32_t seed, bool with_save)
    : exe(noise(STANDIN_EXE_LENGTH, seed)), save(noise(STANDIN_SAVE_LENGTH, seed + 1)) {
  write_file(dir.file("GP2.EXE"), exe);
  if (with_save) write_file(dir.file("F1GSTATE.SAV"), save);
}

Status StandInGame::patch(PatchStep step, const Bytes& package, GameVersion version, bool save_usable,
                          std::string& printed, std::int64_t* position) {
  write_file(dir.file("package"), package);
  File stream = File::open_native(dir.file("package"), "rb");
  ConsoleCapture capture;
  Status result = step({}, stream, dir.path().string(), version, save_usable);
  printed = capture.text();
  if (position != nullptr) *position = stream.tell();
  return result;
}

}  // namespace ixtrove::testing
