// Stand-in game trees: a directory laid out as a GP2 installation, with files
// our own code makes (no byte of the real game). Shared by the tests, the demo
// and the benchmarks.
#ifndef IXTROVE_TOOLS_STANDIN_GAME_TREE_H_
#define IXTROVE_TOOLS_STANDIN_GAME_TREE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ixtrove::standin {

using Bytes = std::vector<std::uint8_t>;

// Long enough for every build's marker and name, whichever build it holds.
constexpr std::uint32_t STANDIN_EXE_SIZE = 5675520;
constexpr std::uint32_t STANDIN_SAVE_SIZE = 16384;

struct GameTreeOptions {
  // The GP2.EXE build (0..6) whose marker and name text the file holds; any
  // other value makes a GP2.EXE of no known build.
  int build = 0;
  // Every directory and file name in lower case, as game copies on Linux
  // often have them.
  bool lower_case = false;
  std::uint32_t save_size = STANDIN_SAVE_SIZE;
  std::uint32_t seed = 1;
};

// The jams placed in GAMEJAMS, in their unscrambled form.
struct StandinJam {
  std::string name;
  Bytes plain;
};

// Deterministic filler bytes.
Bytes filler_bytes(std::size_t size, std::uint32_t seed);

// Deterministic texture-like bytes: stretches of one colour between noisy
// ones, as jams hold them.
Bytes texture_bytes(std::size_t size, std::uint32_t seed);

// The name text a build spells in GP2.EXE (name_length bytes, the marker at
// name_back).
std::string build_name_text(int build);
// A GP2.EXE stand-in of `size` bytes holding `build`'s marker and name.
Bytes standin_exe(int build, std::uint32_t size = STANDIN_EXE_SIZE, std::uint32_t seed = 1);
// A save file of `size` bytes whose 4-byte checksum tail matches.
Bytes standin_save(std::uint32_t size = STANDIN_SAVE_SIZE, std::uint32_t seed = 1);
// The 100 sample records' data of the stand-in catalogue.
std::vector<Bytes> standin_samples(std::uint32_t seed = 1);
// A SAMPLE.CAT holding `samples` (one per slot) back to back behind the index.
Bytes sample_catalogue(const std::vector<Bytes>& samples);
std::vector<StandinJam> standin_jams(std::uint32_t seed = 1);

// Makes the tree in `dir` (created when missing): GP2.EXE, F1GSTATE.SAV,
// GAMEJAMS with the stand-in jams in the game's scrambled form, BITMAPS with
// both cockpit pictures, SOUND\SAMPLE.CAT with 100 slots.
void make_game_tree(const std::filesystem::path& dir, const GameTreeOptions& options = {});

// The files of a sample add-on, made by us, for the manifest in examples/:
// car/driver data, game settings, jams (in the game's scrambled form, as an
// author takes them from the game), a cockpit picture with its tables, two
// sound effects.
void make_sample_addon_files(const std::filesystem::path& dir);

}  // namespace ixtrove::standin

#endif  // IXTROVE_TOOLS_STANDIN_GAME_TREE_H_
