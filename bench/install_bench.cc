// A whole install, in process: the installer run over a fresh stand-in game
// tree with an add-on of every kind (car/driver data, settings, jams, a
// cockpit, sound effects). Copying the fresh tree is not timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/run_driver.h"
#include "console/console.h"
#include "package/package_writer.h"
#include "quiet_stdout.h"
#include "standin/game_tree.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using standin::Bytes;

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The three car jams share one seed, so their bodies are identical and differ only in name. The
// first 0 after each jam body marks it as stored plain, so the install has no run-length code to
// expand.
PackageContents sample_contents(std::size_t jam_size) {
  PackageContents contents;
  contents.message = message_text("benchmark add-on");
  contents.car_driver_data = standin::filler_bytes(CAR_DRIVER_SECTION_SIZE, 1);
  contents.game_settings = standin::filler_bytes(GAME_SETTINGS_SECTION_SIZE, 2);
  for (const char* name : {"WILLIAMS.JAM", "FERRARI.JAM", "BENETTON.JAM"}) {
    contents.car_jams.push_back(JamItem{name, standin::filler_bytes(jam_size, 3), 0, 0});
  }
  contents.helmet_jam = JamItem{"HELMETS.JAM", standin::filler_bytes(jam_size, 4), 0, 0};
  contents.cockpits = {CockpitItem{0, standin::filler_bytes(64000, 5), Bytes(COCKPIT_TABLES_SIZE, 6)}};
  contents.sound_effects = {SoundItem{3, standin::filler_bytes(5000, 7)}, SoundItem{50, standin::filler_bytes(100, 8)}};
  return contents;
}

void BM_WholeInstall(benchmark::State& state) {
  const fs::path scratch = fs::temp_directory_path() / ("ixtrove-install-bench-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  const fs::path fresh = scratch / "FRESH";
  standin::make_game_tree(fresh);
  Bytes installer(4096, 0x90);  // stands in for the executable image
  std::string error;
  // The size argument is taken before the call, so it is the bare 4096-byte image; the package is
  // then appended to the same vector, which afterwards holds the complete installer file.
  write_package(sample_contents(static_cast<std::size_t>(state.range(0))), static_cast<std::uint32_t>(installer.size()),
                installer, error);
  const fs::path installer_path = scratch / "ADDON.EXE";
  write_bytes(installer_path, installer);
  const fs::path game = scratch / "GP2";
  // Named, non-const strings, because argv needs writable char pointers that stay valid through
  // every iteration.
  std::string program = installer_path.string();
  std::string game_arg = game.string();
  char* argv[] = {program.data(), game_arg.data(), nullptr};
  for (auto _ : state) {
    state.PauseTiming();
    // An install changes the tree, so each iteration starts from a new copy. The old one has to go
    // first: fs::copy without an overwrite option fails on files that already exist.
    fs::remove_all(game);
    fs::copy(fresh, game, fs::copy_options::recursive);
    quiet_stdout(true);
    state.ResumeTiming();
    int code = run_installer(2, argv);
    benchmark::DoNotOptimize(code);
    state.PauseTiming();
    quiet_stdout(false);
    if (code != 0) state.SkipWithError("the install failed");
    state.ResumeTiming();
  }
  // Counts the whole installer file, image and package together, not just the jam bodies.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(installer.size()));
  fs::remove_all(scratch);
}
// The argument is the size of one jam, and there are four: 16 KiB of jam bodies in the first case,
// 1 MiB in the second.
BENCHMARK(BM_WholeInstall)->Arg(4096)->Arg(262144)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ixtrove
