// A start of the installer on game folders whose IXTROVE holds hostile or
// very large state: what the restore of an interrupted run and -U cost
// before they refuse it, and for the largest well-formed restore point an
// install can leave. Every case must stay well under a second; planting the
// folder is not timed. (stderr gets the refusals' lines; it is sent nowhere.)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "journal/journal.h"
#include "journal/write_path.h"
#include "platform/platform.h"
#include "quiet_stdout.h"
#include "standin/game_tree.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using standin::Bytes;

struct Scratch {
  fs::path root = fs::path(fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path()) /
                  ("ixtrove-state-bench-" + std::to_string(::getpid()));
  Scratch() {
    fs::remove_all(root);
    standin::make_game_tree(game());
    std::freopen("/dev/null", "w", stderr);
  }
  ~Scratch() { fs::remove_all(root); }
  fs::path game() const { return root / "GP2"; }
  fs::path folder() const { return game() / "IXTROVE" / "P0000001"; }
  void plant(const std::string& name, const std::vector<JournalRecord>& records) const {
    fs::create_directories(folder());
    const std::vector<std::uint8_t> bytes = state_file_bytes(records);
    std::ofstream out(folder() / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

JournalRecord record(RecordKind kind, std::string path) {
  JournalRecord made;
  made.kind = kind;
  made.path = std::move(path);
  return made;
}

const SaveFileRule NO_SAVE_RULE{};

// Runs what a start does (the restore, then -U) once per iteration, after
// `plant` has set the folder up untimed.
void run_starts(benchmark::State& state, const std::function<void(const Scratch&)>& plant, bool undo) {
  Scratch scratch;
  quiet_stdout(true);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(scratch.game() / "IXTROVE");
    plant(scratch);
    state.ResumeTiming();
    // A start holds the game tree for what it does, as the run driver does.
    PinnedTree tree(scratch.game().string());
    const bool restored = restore_interrupted_install(tree, NO_SAVE_RULE);
    if (undo && restored) benchmark::DoNotOptimize(undo_last_install(tree, NO_SAVE_RULE));
  }
  quiet_stdout(false);
}

void BM_SparseJournalOfOneTebibyte(benchmark::State& state) {
  run_starts(
      state,
      [](const Scratch& scratch) {
        scratch.plant("JOURNAL.$", {});
        fs::resize_file(scratch.folder() / "JOURNAL.$", std::uintmax_t{1} << 40);
      },
      false);
}
BENCHMARK(BM_SparseJournalOfOneTebibyte)->Unit(benchmark::kMillisecond);

void BM_PointOf200000OneByteRanges(benchmark::State& state) {
  std::vector<JournalRecord> records;
  for (std::uint32_t i = 0; i < 200000; ++i) {
    JournalRecord range = record(RecordKind::RANGE, "GP2.EXE");
    range.offset = i;
    range.old_bytes = {0};
    range.new_bytes = {0};
    records.push_back(range);
  }
  run_starts(
      state, [&records](const Scratch& scratch) { scratch.plant("POINT.DAT", records); }, true);
}
BENCHMARK(BM_PointOf200000OneByteRanges)->Unit(benchmark::kMillisecond);

void BM_InterruptedUndoOf80000Files(benchmark::State& state) {
  std::vector<JournalRecord> point;
  std::vector<JournalRecord> undo;
  for (int i = 0; i < 80000; ++i) {
    point.push_back(record(RecordKind::CREATED, "GAMEJAMS/N" + std::to_string(100000 + i) + ".JAM"));
    undo.push_back(record(RecordKind::TEMPORARY, point.back().path));
  }
  run_starts(
      state,
      [&](const Scratch& scratch) {
        scratch.plant("POINT.DAT", point);
        scratch.plant("UNDO.$", undo);
      },
      false);
}
BENCHMARK(BM_InterruptedUndoOf80000Files)->Unit(benchmark::kMillisecond);

// The most a restore point may hold that is still taken back: every range an
// install may record, one byte each, over GP2.EXE, and a new file per jam.
void BM_UndoOfTheLargestPoint(benchmark::State& state) {
  std::vector<JournalRecord> records;
  for (std::uint32_t i = 0; i < MAX_RANGE_RECORDS; ++i) {
    JournalRecord range = record(RecordKind::RANGE, "GP2.EXE");
    range.offset = i * 1000;
    range.old_bytes = {0};
    range.new_bytes = {0};
    records.push_back(range);
  }
  for (int i = 0; i < 4 * 255; ++i) {
    records.push_back(record(RecordKind::TEMPORARY, std::string(JAM_TEMPORARY)));
    records.push_back(record(RecordKind::CREATED, "GAMEJAMS/N" + std::to_string(1000 + i) + ".JAM"));
  }
  run_starts(
      state,
      [&records](const Scratch& scratch) {
        // GP2.EXE holds what the records say the install left: zeros.
        std::FILE* exe = std::fopen((scratch.game() / "GP2.EXE").c_str(), "r+b");
        for (const JournalRecord& range : records) {
          if (range.kind != RecordKind::RANGE) break;
          std::fseek(exe, range.offset, SEEK_SET);
          std::fputc(0, exe);
        }
        std::fclose(exe);
        scratch.plant("POINT.DAT", records);
      },
      true);
}
BENCHMARK(BM_UndoOfTheLargestPoint)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ixtrove
