// Jam scrambling and expansion, cockpit pictures and sample-catalogue edits
// on stand-in files in a scratch directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/cockpit.h"
#include "assets/jam.h"
#include "assets/sound_effect.h"
#include "console/console.h"
#include "platform/file.h"
#include "quiet_stdout.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class Scratch {
 public:
  Scratch() : path_(fs::temp_directory_path() / ("ixtrove-bench-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_ / "GAMEJAMS");
    fs::create_directories(path_ / "BITMAPS");
    fs::create_directories(path_ / "SOUND");
  }
  ~Scratch() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes noise(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

// Run-length code of a texture-like picture (runs of 2 to 60 equal bytes of
// any value between stretches of 2 to 60 varied bytes of 0x00..0xC0, as the
// whole-install benchmark makes them), packed as the authors' tool packs it:
// a run of a literal value no longer than 2 stays literal.
Bytes texture_code(std::size_t size, std::uint32_t seed = 1) {
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  Bytes code;
  while (code.size() < size) {
    const std::uint32_t r = next();
    const std::size_t length = 2 + r % 59;
    if ((r & 0x10000) != 0) {
      const auto value = static_cast<std::uint8_t>(next());
      if (value <= 0xC0 && length <= 2) {
        code.insert(code.end(), length, value);
      } else {
        code.insert(code.end(), {static_cast<std::uint8_t>(0xC0 + length), value});
      }
    } else {
      for (std::size_t i = 0; i < length; ++i) code.push_back(static_cast<std::uint8_t>(next() % 0xC1));
    }
  }
  // Ends on a literal, never on a marker.
  code.resize(size);
  code.back() = 0;
  return code;
}

void set_bytes(benchmark::State& state, std::int64_t per_iteration) {
  state.SetBytesProcessed(state.iterations() * per_iteration);
}

void BM_ScrambleJamBytes(benchmark::State& state) {
  Bytes data = noise(static_cast<std::size_t>(state.range(0)), 2);
  for (auto _ : state) {
    scramble_jam_bytes(data);
    benchmark::ClobberMemory();
  }
  set_bytes(state, state.range(0));
}
BENCHMARK(BM_ScrambleJamBytes)->Arg(1 << 20);

// The decoder alone, in memory: 32 different pieces of range(0) bytes of
// texture-like code each (so that the processor cannot learn one piece's
// branches by heart), expanded in turn to about 1.9 times as many bytes.
// Counts code bytes per second and the time per run.
void BM_ExpandRunsBytes(benchmark::State& state) {
  std::vector<Bytes> codes;
  std::size_t runs = 0;
  for (std::uint32_t seed = 1; seed <= 32; ++seed) {
    codes.push_back(texture_code(static_cast<std::size_t>(state.range(0)), seed));
    for (std::size_t i = 0; i < codes.back().size(); ++i) {
      if (codes.back()[i] > 0xC0) {
        ++runs;
        ++i;
      }
    }
  }
  Bytes out;
  std::size_t next = 0;
  for (auto _ : state) {
    if (!expand_runs_bytes(codes[next], out)) state.SkipWithError("expand_runs_bytes failed");
    benchmark::DoNotOptimize(out.data());
    next = (next + 1) % codes.size();
  }
  set_bytes(state, state.range(0));
  state.counters["ns_per_run"] = benchmark::Counter(
      static_cast<double>(runs) / static_cast<double>(codes.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExpandRunsBytes)->Arg(40 << 10)->Arg(1 << 20);

// One jam entry from the package to GAMEJAMS: range(0) bytes of body, plain
// when range(1) is 0, run-length code otherwise.
void BM_InstallJam(benchmark::State& state) {
  Scratch scratch;
  auto size = static_cast<std::size_t>(state.range(0));
  Bytes body = state.range(1) != 0 ? texture_code(size) : noise(size, 3);
  fs::path package = scratch.path() / "package.bin";
  write_bytes(package, body);
  std::string game_dir = scratch.path().string();
  quiet_stdout(true);
  File stream = File::open_native(package.string(), "rb");
  for (auto _ : state) {
    stream.seek(0);
    if (!install_jam({}, stream, "CAR.JAM", game_dir, static_cast<std::uint32_t>(body.size()),
                     static_cast<std::uint8_t>(state.range(1)))) {
      state.SkipWithError("install_jam failed");
    }
  }
  quiet_stdout(false);
  set_bytes(state, static_cast<std::int64_t>(body.size()));
  state.counters["jam_bytes"] = static_cast<double>(fs::file_size(scratch.path() / "GAMEJAMS" / "CAR.JAM"));
}
BENCHMARK(BM_InstallJam)->Args({256 << 10, 0})->Args({256 << 10, 1})->Args({4 << 20, 1});

// A picture and its tables into a GP2.EXE of the game's size.
void BM_InstallCockpit(benchmark::State& state) {
  Scratch scratch;
  write_bytes(scratch.path() / "GP2.EXE", noise(COCKPIT_HIGH_RECORD_TABLE + COCKPIT_RECORD_TABLE_SIZE + 4096, 4));
  auto bitmap_size = static_cast<std::uint32_t>(state.range(0));
  Bytes body = noise(bitmap_size + COCKPIT_TABLES_SIZE, 5);
  fs::path package = scratch.path() / "package.bin";
  write_bytes(package, body);
  std::string game_dir = scratch.path().string();
  quiet_stdout(true);
  File stream = File::open_native(package.string(), "rb");
  for (auto _ : state) {
    stream.seek(0);
    if (!install_cockpit_bitmap({}, stream, game_dir, 0, bitmap_size) ||
        !patch_cockpit_tables({}, stream, game_dir, 0)) {
      state.SkipWithError("cockpit install failed");
    }
  }
  quiet_stdout(false);
}
BENCHMARK(BM_InstallCockpit)->Arg(64 << 10);

// Slot 0 of a catalogue of range(0) bytes replaced by a sample 100 bytes
// longer, then by one of the old length: every iteration moves everything
// behind slot 0 up and back down.
void BM_InstallSoundEffect(benchmark::State& state) {
  Scratch scratch;
  auto total = static_cast<std::size_t>(state.range(0));
  std::size_t sample = (total - SAMPLE_INDEX_SIZE) / SAMPLE_SLOT_COUNT - SAMPLE_HEADER_SIZE;
  Bytes catalogue(SAMPLE_INDEX_SIZE);
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    auto offset = static_cast<std::uint32_t>(catalogue.size());
    for (int k = 0; k < 4; ++k) {
      catalogue[slot * 8 + k] = static_cast<std::uint8_t>(offset >> (8 * k));
      catalogue[slot * 8 + 4 + k] = static_cast<std::uint8_t>(sample >> (8 * k));
    }
    Bytes record = noise(sample + SAMPLE_HEADER_SIZE, slot);
    catalogue.insert(catalogue.end(), record.begin(), record.end());
  }
  write_bytes(scratch.path() / "SOUND" / "SAMPLE.CAT", catalogue);
  fs::path package = scratch.path() / "package.bin";
  write_bytes(package, noise(sample + 100, 6));
  std::string game_dir = scratch.path().string();
  quiet_stdout(true);
  File stream = File::open_native(package.string(), "rb");
  for (auto _ : state) {
    for (std::uint32_t size : {static_cast<std::uint32_t>(sample + 100), static_cast<std::uint32_t>(sample)}) {
      stream.seek(0);
      const SoundEffect effect{0, size, 0};
      bool installed = false;
      install_sound_effects({}, stream, game_dir, std::span(&effect, 1),
                            [&](const Status& ok) { installed = ok.ok(); });
      if (!installed) state.SkipWithError("install_sound_effects failed");
    }
  }
  quiet_stdout(false);
  set_bytes(state, 2 * static_cast<std::int64_t>(total));
}
BENCHMARK(BM_InstallSoundEffect)->Arg(1 << 20)->Arg(8 << 20);

}  // namespace
}  // namespace ixtrove
