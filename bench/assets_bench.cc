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

// Run-length code of a texture-like picture: stretches of literals between
// runs of 2 to 63 bytes.
Bytes texture_code(std::size_t size) {
  Bytes code;
  std::uint32_t seed = 1;
  while (code.size() + 2 <= size) {
    seed = seed * 1664525u + 1013904223u;
    if ((seed >> 28) < 5) {
      code.push_back(static_cast<std::uint8_t>(0xC2 + (seed >> 8) % 62));
      code.push_back(static_cast<std::uint8_t>(seed >> 16));
    } else {
      code.push_back(static_cast<std::uint8_t>((seed >> 16) % 0xC1));
    }
  }
  return code;
}

void set_bytes(benchmark::State& state, std::int64_t per_iteration) {
  state.SetBytesProcessed(state.iterations() * per_iteration);
}

void BM_ScrambleJamFile(benchmark::State& state) {
  Scratch scratch;
  auto size = static_cast<std::size_t>(state.range(0));
  std::string path = (scratch.path() / "GAMEJAMS" / "TEST.JAM").string();
  write_bytes(path, noise(size, 1));
  for (auto _ : state) benchmark::DoNotOptimize(scramble_jam(path));
  set_bytes(state, state.range(0));
}
BENCHMARK(BM_ScrambleJamFile)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);

void BM_ScrambleJamBytes(benchmark::State& state) {
  Bytes data = noise(static_cast<std::size_t>(state.range(0)), 2);
  for (auto _ : state) {
    scramble_jam_bytes(data);
    benchmark::ClobberMemory();
  }
  set_bytes(state, state.range(0));
}
BENCHMARK(BM_ScrambleJamBytes)->Arg(1 << 20);

// One jam entry from the package to GAMEJAMS: range(0) bytes of body, plain
// when range(1) is 0, run-length code otherwise.
void BM_InstallJam(benchmark::State& state) {
  Scratch scratch;
  auto size = static_cast<std::size_t>(state.range(0));
  Bytes body = state.range(1) != 0 ? texture_code(size) : noise(size, 3);
  fs::path package = scratch.path() / "package.bin";
  write_bytes(package, body);
  std::string game_dir = scratch.path().string();
  std::string sink;
  set_console_capture(&sink);
  File stream = File::open_native(package.string(), "rb");
  for (auto _ : state) {
    stream.seek(0);
    sink.clear();
    if (!install_jam(stream, "CAR.JAM", game_dir, static_cast<std::uint32_t>(body.size()),
                     static_cast<std::uint8_t>(state.range(1)))) {
      state.SkipWithError("install_jam failed");
    }
  }
  set_console_capture(nullptr);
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
  std::string sink;
  set_console_capture(&sink);
  File stream = File::open_native(package.string(), "rb");
  for (auto _ : state) {
    stream.seek(0);
    sink.clear();
    if (!install_cockpit_bitmap(stream, game_dir, 0, bitmap_size) || !patch_cockpit_tables(stream, game_dir, 0)) {
      state.SkipWithError("cockpit install failed");
    }
  }
  set_console_capture(nullptr);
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
  std::string sink;
  set_console_capture(&sink);
  File stream = File::open_native(package.string(), "rb");
  for (auto _ : state) {
    for (std::uint32_t size : {static_cast<std::uint32_t>(sample + 100), static_cast<std::uint32_t>(sample)}) {
      stream.seek(0);
      sink.clear();
      if (!install_sound_effect(stream, game_dir, 0, size)) state.SkipWithError("install_sound_effect failed");
    }
  }
  set_console_capture(nullptr);
  set_bytes(state, 2 * static_cast<std::int64_t>(total));
}
BENCHMARK(BM_InstallSoundEffect)->Arg(1 << 20)->Arg(8 << 20);

}  // namespace
}  // namespace ixtrove
