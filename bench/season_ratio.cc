// The whole install against its floor, side by side in one process.
//
// Three add-ons are made with the stand-in tools: a full season (car/driver
// data, game settings, 40 car jams of 250-500 KB, 4 wheel jams, a 1 MB helmet
// jam, both cockpits, 30 sound effects into an 8 MB SAMPLE.CAT, with 90 other
// jams in GAMEJAMS), 255 jams alone, and 30 sound effects into a 64 MB
// catalogue. For each, the installer runs in this process on a fresh copy of
// the game tree, and so does the floor: a program that reads the installer
// file once and writes the same final bytes, each jam and picture once to a
// temporary file renamed into place, and only the changed ranges of the files
// patched in place; the files the install keeps in its restore point are
// moved there with a rename (and a file moved aside is then written whole),
// its list of changes written once; each file is synced before its rename
// or once patched, and each changed folder once at the end (the durable
// floor). Copying the fresh tree is not timed. The installer's peak
// memory is measured on the real executable in a child process.
//
//   ixtrove_season_bench [WORK_DIR] [--rounds N] [--keep] [--only jams|effects|season]
//
// WORK_DIR should be on tmpfs (default /dev/shm); scripts/bench --disk DIR
// runs the same cases on a disk too. The last line printed is
// "ratio install/floor = X.XX, peak RSS = N KiB" for the full season, with the
// largest peak of the three installs and of one more with a 200 MB package.
// --only runs one of the three and prints its figures alone.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "assets/jam.h"
#include "assets/sound_effect.h"
#include "cli/run_driver.h"
#include "codec/jam_codec.h"
#include "console/console.h"
#include "package/package_writer.h"
#include "quiet_stdout.h"
#include "standin/game_tree.h"

namespace ixtrove {
namespace {

namespace fs = std::filesystem;
using standin::Bytes;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- files

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes(fs::file_size(path));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Every regular file of a tree by its path relative to the tree.
using Tree = std::map<std::string, Bytes>;

Tree read_tree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).string()] = read_bytes(entry.path());
  }
  return tree;
}

void fresh_copy(const fs::path& fresh, const fs::path& game) {
  fs::remove_all(game);
  fs::copy(fresh, game, fs::copy_options::recursive);
}

void fail(const std::string& what) {
  std::fprintf(stderr, "season bench: %s\n", what.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------- content

std::uint32_t next(std::uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

// A texture-like picture: runs of 2 to 60 equal bytes between stretches of
// varied bytes, so that run-length code makes it smaller.
Bytes texture(std::size_t size, std::uint32_t seed) {
  Bytes bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    std::uint32_t r = next(seed);
    std::size_t length = 2 + r % 59;
    if (r & 0x10000) {
      bytes.insert(bytes.end(), length, static_cast<std::uint8_t>(next(seed)));
    } else {
      for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(next(seed) % 0xC1));
    }
  }
  bytes.resize(size);
  return bytes;
}

// A jam entry as ixtrove-pack stores it: packed when the code is smaller.
JamItem jam_item(std::string name, const Bytes& plain) {
  Bytes code = pack_runs(plain);
  if (code.size() < plain.size()) return JamItem{std::move(name), std::move(code), 1, 0};
  return JamItem{std::move(name), plain, 0, 0};
}

Bytes scrambled(Bytes bytes) {
  scramble_jam_bytes(bytes);
  return bytes;
}

std::string numbered(const char* stem, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%02d.JAM", stem, n);
  return name;
}

// A catalogue of about `total` bytes, 100 samples of varied sizes.
std::vector<Bytes> catalogue_samples(std::size_t total, std::uint32_t seed) {
  std::size_t average = total / SAMPLE_SLOT_COUNT;
  std::vector<Bytes> samples;
  for (std::uint32_t slot = 0; slot < SAMPLE_SLOT_COUNT; ++slot) {
    std::size_t size = average / 2 + next(seed) % average;
    samples.push_back(standin::filler_bytes(size, seed + slot));
  }
  return samples;
}

// 30 effects for slots spread over the catalogue, each a little longer or
// shorter than the sample it replaces.
std::vector<SoundItem> effects(const std::vector<Bytes>& samples, std::uint32_t seed) {
  std::vector<SoundItem> items;
  for (std::uint8_t i = 0; i < 30; ++i) {
    auto slot = static_cast<std::uint8_t>((i * 37 + 5) % SAMPLE_SLOT_COUNT);
    std::size_t old_size = samples[slot].size();
    std::size_t size = old_size - old_size / 8 + next(seed) % (old_size / 4 + 1);
    items.push_back(SoundItem{slot, standin::filler_bytes(size, seed + 500 + i)});
  }
  return items;
}

struct Scenario {
  std::string label;
  fs::path fresh;      // the game tree before the install
  fs::path installer;  // the ixtrove executable with the add-on's package
  std::uint64_t package_bytes = 0;
};

void write_installer(const PackageContents& contents, const fs::path& path, Scenario& scenario) {
  Bytes installer = read_bytes(IXTROVE_BINARY);
  std::size_t stub = installer.size();
  std::string error;
  if (!write_package(contents, static_cast<std::uint32_t>(stub), installer, error)) fail(error);
  write_bytes(path, installer);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
  scenario.installer = path;
  scenario.package_bytes = installer.size() - stub;
}

// The stand-in game tree with a catalogue of `samples`.
void make_tree_with_catalogue(const fs::path& dir, const std::vector<Bytes>& samples) {
  standin::make_game_tree(dir);
  write_bytes(dir / "SOUND" / "SAMPLE.CAT", standin::sample_catalogue(samples));
}

// The season's game tree: the stand-in tree with the jams the add-on
// replaces, 90 other jams, and a catalogue of `samples`.
void make_tree(const fs::path& dir, const std::vector<Bytes>& samples) {
  make_tree_with_catalogue(dir, samples);
  const fs::path jams = dir / "GAMEJAMS";
  std::uint32_t seed = 900;
  for (int n = 1; n <= 40; ++n) write_bytes(jams / numbered("CAR", n), scrambled(texture(300000, seed++)));
  for (int n = 1; n <= 4; ++n) write_bytes(jams / numbered("WHEEL", n), scrambled(texture(60000, seed++)));
  for (int n = 1; n <= 90; ++n) {
    std::size_t size = 20000 + next(seed) % 100000;
    write_bytes(jams / numbered("TRACK", n), scrambled(texture(size, seed)));
  }
}

Scenario season(const fs::path& root) {
  Scenario s{"full season", root / "season-fresh", {}, 0};
  std::vector<Bytes> samples = catalogue_samples(8 << 20, 7);
  make_tree(s.fresh, samples);
  PackageContents contents;
  contents.message = message_text("Full season add-on\r\nstand-in data for the benchmark");
  contents.car_driver_data = standin::filler_bytes(CAR_DRIVER_SECTION_SIZE, 1);
  contents.game_settings = standin::filler_bytes(GAME_SETTINGS_SECTION_SIZE, 2);
  std::uint32_t seed = 11;
  for (int n = 1; n <= 40; ++n) {
    std::size_t size = 250000 + next(seed) % 250001;
    // One car jam in eight is noise, stored plain.
    Bytes plain = n % 8 == 0 ? standin::filler_bytes(size, seed) : texture(size, seed);
    contents.car_jams.push_back(jam_item(numbered("CAR", n), plain));
  }
  contents.helmet_jam = jam_item("HELMETS.JAM", texture(1 << 20, 21));
  for (int n = 1; n <= 4; ++n) contents.wheel_jams.push_back(jam_item(numbered("WHEEL", n), texture(64000, seed++)));
  Bytes tables(COCKPIT_TABLES_SIZE, 3);
  contents.cockpits = {CockpitItem{0, standin::filler_bytes(64000, 5), tables},
                       CockpitItem{1, standin::filler_bytes(32000, 6), tables}};
  contents.sound_effects = effects(samples, 31);
  write_installer(contents, root / "SEASON.EXE", s);
  return s;
}

Scenario jams_255(const fs::path& root) {
  Scenario s{"255 jams", root / "jams-fresh", {}, 0};
  make_tree(s.fresh, catalogue_samples(1 << 20, 8));
  PackageContents contents;
  contents.message = message_text("255 jams");
  std::uint32_t seed = 41;
  for (int n = 1; n <= 255; ++n) {
    std::size_t size = 40000 + next(seed) % 50000;
    Bytes plain = n % 8 == 0 ? standin::filler_bytes(size, seed) : texture(size, seed);
    // Every third replaces a jam of the game, the rest are new.
    std::string name = n % 3 == 0 && n / 3 <= 90 ? numbered("TRACK", n / 3) : numbered("NEW", n);
    contents.other_jams.push_back(jam_item(name, plain));
  }
  write_installer(contents, root / "JAMS.EXE", s);
  return s;
}

Scenario effects_30(const fs::path& root) {
  Scenario s{"30 effects, 64 MB catalogue", root / "effects-fresh", {}, 0};
  std::vector<Bytes> samples = catalogue_samples(64 << 20, 9);
  make_tree_with_catalogue(s.fresh, samples);
  PackageContents contents;
  contents.message = message_text("30 effects");
  contents.sound_effects = effects(samples, 51);
  write_installer(contents, root / "EFFECTS.EXE", s);
  return s;
}

// A package of 200 MB (40 car jams of 5 MB, most packed) and a catalogue of
// 256 MB with 30 effects: only the installer's peak memory is measured on it.
Scenario large(const fs::path& root) {
  Scenario s{"large: 200 MB of jams, 256 MB catalogue", root / "large-fresh", {}, 0};
  std::vector<Bytes> samples = catalogue_samples(256 << 20, 10);
  make_tree_with_catalogue(s.fresh, samples);
  PackageContents contents;
  contents.message = message_text("large");
  for (int n = 1; n <= 40; ++n) {
    Bytes plain = n % 8 == 0 ? standin::filler_bytes(5 << 20, n) : texture(5 << 20, n);
    contents.car_jams.push_back(jam_item(numbered("CAR", n), plain));
  }
  contents.sound_effects = effects(samples, 61);
  write_installer(contents, root / "LARGE.EXE", s);
  return s;
}

// ---------------------------------------------------------------- the floor

// What the floor writes: whole files through a temporary file renamed into
// place (or written at their place when the temporary is the target), and
// changed ranges of files patched in place.
struct FloorPlan {
  struct Whole {
    fs::path temporary;
    fs::path target;
    Bytes bytes;
  };
  struct Range {
    std::size_t at;
    Bytes bytes;
  };
  struct InPlace {
    fs::path path;
    std::size_t old_size;
    std::size_t new_size;
    std::vector<Range> ranges;
  };
  // A file the install moves aside into its restore point: renamed there,
  // its new bytes then written whole.
  struct Aside {
    fs::path from;
    fs::path to;
  };
  std::vector<fs::path> folders;  // made first, in order
  std::vector<Aside> asides;
  std::vector<Whole> whole;
  std::vector<InPlace> in_place;
};

// Ranges of `after` that differ from `before`; stretches closer than a page
// are joined, as a careful writer would.
std::vector<FloorPlan::Range> changed_ranges(const Bytes& before, const Bytes& after) {
  constexpr std::size_t JOIN = 4096;
  std::vector<FloorPlan::Range> ranges;
  std::size_t i = 0;
  std::size_t common = std::min(before.size(), after.size());
  while (i < after.size()) {
    while (i < common && before[i] == after[i]) ++i;
    if (i == after.size()) break;
    std::size_t start = i;
    std::size_t end = i;
    while (i < after.size()) {
      if (i >= common || before[i] != after[i]) {
        end = ++i;
      } else if (i - end >= JOIN) {
        break;
      } else {
        ++i;
      }
    }
    ranges.push_back({start, Bytes(after.begin() + static_cast<std::ptrdiff_t>(start),
                                   after.begin() + static_cast<std::ptrdiff_t>(end))});
    i = end;
  }
  return ranges;
}

// The install keeps a restore point in its journal folder: the files it
// replaced, moved aside, and a list of what it changed. The floor moves the
// same files aside with a rename and writes the list whole.
bool in_journal_folder(const std::string& name) { return name.rfind("IXTROVE/", 0) == 0; }

FloorPlan plan_floor(const Tree& before, const Tree& after, const fs::path& game) {
  FloorPlan plan;
  std::set<std::string> moved;  // files of `before` moved aside
  for (const auto& [name, bytes] : after) {
    if (!in_journal_folder(name) || before.count(name) != 0) continue;
    fs::path target = game / name;
    for (fs::path folder = target.parent_path(); folder != game; folder = folder.parent_path()) {
      if (std::find(plan.folders.begin(), plan.folders.end(), folder) == plan.folders.end()) {
        plan.folders.insert(plan.folders.begin(), folder);
      }
    }
    auto old = std::find_if(before.begin(), before.end(), [&](const auto& file) {
      auto now = after.find(file.first);
      return file.second == bytes && moved.count(file.first) == 0 && (now == after.end() || now->second != bytes);
    });
    if (old != before.end()) {
      moved.insert(old->first);
      plan.asides.push_back({game / old->first, target});
    } else {
      plan.whole.push_back({target, target, bytes});
    }
  }
  std::sort(plan.folders.begin(), plan.folders.end());
  for (const auto& [name, bytes] : after) {
    if (in_journal_folder(name)) continue;
    auto old = before.find(name);
    if (old != before.end() && old->second == bytes) continue;
    fs::path target = game / name;
    fs::path folder = target.parent_path().filename();
    if (folder == "GAMEJAMS" || folder == "BITMAPS") {
      plan.whole.push_back({target.parent_path() / (folder == "GAMEJAMS" ? "J .$" : "C .$"), target, bytes});
    } else if (moved.count(name) != 0) {
      plan.whole.push_back({target, target, bytes});
    } else {
      if (old == before.end()) fail("the install created " + name);
      plan.in_place.push_back({target, old->second.size(), bytes.size(), changed_ranges(old->second, bytes)});
    }
  }
  return plan;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size != 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void run_floor(const fs::path& installer, const FloorPlan& plan) {
  static std::vector<std::uint8_t> buffer(1 << 20);
  int in = ::open(installer.c_str(), O_RDONLY);
  if (in < 0) fail("floor: cannot open the installer");
  while (::read(in, buffer.data(), buffer.size()) > 0) {
  }
  ::close(in);
  // Durable, as the installer is: each file synced before it is renamed
  // into place or once patched, each changed folder synced once at the end.
  std::set<fs::path> changed;
  for (const fs::path& folder : plan.folders) {
    if (::mkdir(folder.c_str(), 0755) != 0) fail("floor: cannot make " + folder.string());
    changed.insert(folder.parent_path());
    changed.insert(folder);
  }
  for (const FloorPlan::Aside& file : plan.asides) {
    if (::rename(file.from.c_str(), file.to.c_str()) != 0) fail("floor: cannot move " + file.from.string());
    changed.insert(file.from.parent_path());
    changed.insert(file.to.parent_path());
  }
  for (const FloorPlan::Whole& file : plan.whole) {
    int fd = ::open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    changed.insert(file.target.parent_path());
    if (fd < 0 || !write_all(fd, file.bytes.data(), file.bytes.size()) || ::fsync(fd) != 0 || ::close(fd) != 0 ||
        (file.temporary != file.target && ::rename(file.temporary.c_str(), file.target.c_str()) != 0)) {
      fail("floor: cannot write " + file.target.string());
    }
  }
  for (const FloorPlan::InPlace& file : plan.in_place) {
    int fd = ::open(file.path.c_str(), O_WRONLY);
    if (fd < 0) fail("floor: cannot open " + file.path.string());
    for (const FloorPlan::Range& range : file.ranges) {
      if (::pwrite(fd, range.bytes.data(), range.bytes.size(), static_cast<off_t>(range.at)) !=
          static_cast<ssize_t>(range.bytes.size())) {
        fail("floor: cannot write " + file.path.string());
      }
    }
    if (file.new_size < file.old_size && ::ftruncate(fd, static_cast<off_t>(file.new_size)) != 0) {
      fail("floor: cannot cut " + file.path.string());
    }
    if (::fsync(fd) != 0) fail("floor: cannot sync " + file.path.string());
    ::close(fd);
  }
  for (const fs::path& folder : changed) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::fsync(fd) != 0) fail("floor: cannot sync " + folder.string());
    ::close(fd);
  }
}

// ---------------------------------------------------------------- runs

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double run_install(const Scenario& s, const fs::path& game) {
  std::string program = s.installer.string();
  std::string game_arg = game.string();
  char* argv[] = {program.data(), game_arg.data(), nullptr};
  quiet_stdout(true);
  Clock::time_point start = Clock::now();
  int code = run_installer(2, argv);
  double took = seconds_since(start);
  quiet_stdout(false);
  if (code != 0) fail(s.label + ": the install failed (exit code " + std::to_string(code) + ")");
  return took;
}

// Peak resident memory of the installer executable run on `game`, in KiB:
// the high-water mark of its own address space (VmHWM), read when it is about
// to exit. (The rusage of a child also counts the memory of the process it
// was forked from, which is this large benchmark.)
long installer_peak_rss(const Scenario& s, const fs::path& game) {
  std::string program = s.installer.string();
  std::string game_arg = game.string();
  char* argv[] = {program.data(), game_arg.data(), nullptr};
  pid_t child = ::fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  int status = 0;
  // Stopped at the exec; stop again at the exit.
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) fail("cannot start the installer");
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
  ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
  long peak = -1;
  while (::waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (WIFSTOPPED(status) && status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::ifstream info("/proc/" + std::to_string(child) + "/status");
      for (std::string line; std::getline(info, line);) {
        if (line.rfind("VmHWM:", 0) == 0) peak = std::atol(line.c_str() + 6);
      }
    }
    int signal = WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
    ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(s.label + ": the installer executable failed");
  if (peak < 0) fail("cannot read the installer's peak memory");
  return peak;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
  double install = 0;
  double floor = 0;
  long peak_rss = 0;
  double ratio() const { return install / floor; }
};

Figures measure(const Scenario& s, const fs::path& work, int rounds) {
  const fs::path game = work / "GP2";
  fresh_copy(s.fresh, game);
  run_install(s, game);
  Tree before = read_tree(s.fresh);
  Tree after = read_tree(game);
  FloorPlan plan = plan_floor(before, after, game);

  // The floor must leave the same tree as the installer.
  fresh_copy(s.fresh, game);
  run_floor(s.installer, plan);
  if (read_tree(game) != after) fail(s.label + ": the floor does not write what the installer writes");

  std::vector<double> install_times;
  std::vector<double> floor_times;
  for (int round = 0; round < rounds; ++round) {
    fresh_copy(s.fresh, game);
    install_times.push_back(run_install(s, game));
    fresh_copy(s.fresh, game);
    Clock::time_point start = Clock::now();
    run_floor(s.installer, plan);
    floor_times.push_back(seconds_since(start));
  }
  fresh_copy(s.fresh, game);
  Figures figures{median(install_times), median(floor_times), installer_peak_rss(s, game)};
  fs::remove_all(game);
  return figures;
}

void print_figures(const Scenario& s, const Figures& f) {
  std::printf("%-28s package %7.1f MB: install %8.2f ms, floor %7.2f ms, ratio %6.2f, peak RSS %ld KiB\n",
              s.label.c_str(), static_cast<double>(s.package_bytes) / 1e6, f.install * 1e3, f.floor * 1e3, f.ratio(),
              f.peak_rss);
}

// Scrambling a 1 MiB buffer in memory against copying it with memcpy.
void scrambler_throughput() {
  constexpr std::size_t SIZE = 1 << 20;
  Bytes data = standin::filler_bytes(SIZE, 3);
  Bytes copy(SIZE);
  // One timing of 200 passes, in GB/s.
  auto rate = [&](const std::function<void()>& work) {
    constexpr int REPEATS = 200;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < REPEATS; ++i) {
      work();
      asm volatile("" : : "r"(data.data()), "r"(copy.data()) : "memory");
    }
    return REPEATS * static_cast<double>(SIZE) / seconds_since(start) / 1e9;
  };
  // Taken in turns, so that both see the machine in the same state; the best
  // of each.
  double copy_rate = 0;
  double scramble_rate = 0;
  for (int trial = 0; trial < 15; ++trial) {
    copy_rate = std::max(copy_rate, rate([&] { std::memcpy(copy.data(), data.data(), SIZE); }));
    scramble_rate = std::max(scramble_rate, rate([&] { scramble_jam_bytes(data); }));
  }
  std::printf("scrambler at 1 MiB: %.2f GB/s, memcpy %.2f GB/s, ratio scrambler/memcpy = %.2f\n", scramble_rate,
              copy_rate, scramble_rate / copy_rate);
}

}  // namespace
}  // namespace ixtrove

int main(int argc, char** argv) {
  using namespace ixtrove;
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  int rounds = 7;
  bool keep = false;  // leaves the fresh trees and installers for a closer look
  std::string only;   // one scenario alone
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
      if (only != "jams" && only != "effects" && only != "season") fail("--only takes jams, effects or season");
    } else {
      base = arg;
    }
  }
  const fs::path work = base / ("ixtrove-season-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  std::printf("work directory %s, %u cores, %d rounds each, medians\n", work.c_str(),
              std::thread::hardware_concurrency(), rounds);
  std::fflush(stdout);

  if (!only.empty()) {
    Scenario s = only == "jams" ? jams_255(work) : only == "effects" ? effects_30(work) : season(work);
    print_figures(s, measure(s, work, rounds));
    if (!keep) fs::remove_all(work);
    return 0;
  }

  scrambler_throughput();
  Scenario jams = jams_255(work);
  Figures jam_figures = measure(jams, work, rounds);
  print_figures(jams, jam_figures);
  std::fflush(stdout);
  Scenario sound = effects_30(work);
  Figures sound_figures = measure(sound, work, rounds);
  print_figures(sound, sound_figures);
  std::fflush(stdout);
  Scenario whole = season(work);
  Figures whole_figures = measure(whole, work, rounds);
  print_figures(whole, whole_figures);
  std::fflush(stdout);

  Scenario big = large(work);
  const fs::path game = work / "GP2";
  fresh_copy(big.fresh, game);
  long big_peak = installer_peak_rss(big, game);
  std::printf("%-28s package %7.1f MB: peak RSS %ld KiB\n", big.label.c_str(),
              static_cast<double>(big.package_bytes) / 1e6, big_peak);
  if (!keep) fs::remove_all(work);

  long peak = std::max({jam_figures.peak_rss, sound_figures.peak_rss, whole_figures.peak_rss, big_peak});
  std::printf("ratio 255 jams = %.2f, ratio 30 effects in 64 MB = %.2f\n", jam_figures.ratio(), sound_figures.ratio());
  std::printf("ratio install/floor = %.2f, peak RSS = %ld KiB\n", whole_figures.ratio(), peak);
  return 0;
}
