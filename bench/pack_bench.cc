// ixtrove-pack: the run-length packer on jam-sized data, and a whole build
// of a large add-on from its manifest.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/jam.h"
#include "codec/jam_codec.h"
#include "pack/pack_commands.h"
#include "standin/game_tree.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t JAM_SIZE = 256 * 1024;

// Takes the top byte of each state because the low bits of such a generator repeat quickly: the
// lowest byte has a period of at most 256. The same seed gives the same bytes.
Bytes noise_bytes(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// The caller builds the data before the loop, so only packing and the code vector's own allocation
// and release are timed. Throughput counts input bytes; code_bytes is the size of the last code,
// to be set against JAM_SIZE.
void run_pack_runs(benchmark::State& state, const Bytes& data) {
  std::size_t code_size = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> code = pack_runs(data);
    code_size = code.size();
    benchmark::DoNotOptimize(code.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["code_bytes"] = static_cast<double>(code_size);
}

void BM_PackRunsTexture(benchmark::State& state) { run_pack_runs(state, standin::texture_bytes(JAM_SIZE, 7)); }
// Noise has hardly any runs, and a byte above 0xC0 reads as a marker in the code, so such a
// literal takes two bytes.
void BM_PackRunsNoise(benchmark::State& state) { run_pack_runs(state, noise_bytes(JAM_SIZE, 7)); }
BENCHMARK(BM_PackRunsTexture);
BENCHMARK(BM_PackRunsNoise);

// build of 100 car jams of 256 KiB each (25 MiB of jams), with car data.
void BM_BuildLargeAddon(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("ixtrove-pack-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [](const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write(dir / "stub.exe", Bytes(1 << 20, 0x90));
  write(dir / "carset.dat", Bytes(2483, 1));
  std::string manifest = "car_driver_data = \"carset.dat\"\n";
  for (int i = 0; i < 100; ++i) {
    // The loop index is the seed, which gives each jam its own content.
    Bytes jam = standin::texture_bytes(JAM_SIZE, static_cast<std::uint32_t>(i));
    scramble_jam_bytes(jam);
    const std::string name = "CAR" + std::to_string(i) + ".JAM";
    write(dir / name, jam);
    // File names are written bare while the working directory stays unchanged, so the build has to
    // find them beside the manifest.
    manifest += "[[car_jams]]\nname = \"" + name + "\"\nfile = \"" + name + "\"\n";
  }
  write(dir / "m.toml", Bytes(manifest.begin(), manifest.end()));
  for (auto _ : state) {
    // New streams for each build, so an error report holds that build's messages alone.
    std::ostringstream out;
    std::ostringstream err;
    const int code = run_pack({"ixtrove-pack", "build", (dir / "m.toml").string(), "-o", (dir / "ADDON.EXE").string(),
                               "--stub", (dir / "stub.exe").string()},
                              out, err);
    if (code != 0) state.SkipWithError(err.str().c_str());
  }
  // Counts jam bytes only: 100 * 262144 = 26214400 per build, without the car data or the stub.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 100 * JAM_SIZE));
  // Read before the folder is removed, since the installer lies inside it.
  state.counters["installer_bytes"] = static_cast<double>(fs::file_size(dir / "ADDON.EXE"));
  fs::remove_all(dir);
}
BENCHMARK(BM_BuildLargeAddon)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ixtrove
