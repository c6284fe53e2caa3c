// Writes the seed corpus of every fuzz target into DIR/<target>/, made by
// the project's own writers: installers from the package writer, code from
// the packer, manifests from extract and the sample add-on.
//   ixtrove_fuzz_seeds DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "manifest_fixture.h"
#include "pack/run_length.h"
#include "package/package_writer.h"
#include "standin/game_tree.h"

namespace {

namespace fs = std::filesystem;
using ixtrove::fuzz::Bytes;

struct Corpus {
  fs::path dir;
  int count = 0;
  void add(const Bytes& seed) { ixtrove::fuzz::write_bytes(dir / ("seed-" + std::to_string(++count)), seed); }
  void add(const std::string& seed) { add(Bytes(seed.begin(), seed.end())); }
};

Corpus corpus(const fs::path& root, const std::string& target) {
  fs::create_directories(root / target);
  return Corpus{root / target};
}

// A package of every kind with small bodies (fuzzing keeps inputs short).
ixtrove::PackageContents small_package() {
  using namespace ixtrove;
  PackageContents contents;
  contents.message = message_text("Seed add-on\n");
  contents.car_driver_data = Bytes(CAR_DRIVER_SECTION_SIZE, 0x11);
  contents.game_settings = Bytes(GAME_SETTINGS_SECTION_SIZE, 0x22);
  contents.car_jams = {JamItem{"A.JAM", Bytes(10, 1), 0, 0}, JamItem{"B.JAM", pack_runs(Bytes(70, 0xC7)), 1, 9}};
  contents.helmet_jam = JamItem{"HELMETS.JAM", Bytes(4, 3), 0, 0};
  contents.wheel_jams = {JamItem{"WHEEL.JAM", Bytes(5, 4), 0, 0}};
  contents.other_jams = {JamItem{"", {}, 0, 0}};
  contents.cockpits = {CockpitItem{1, Bytes(9, 6), Bytes(COCKPIT_TABLES_SIZE, 7)}};
  contents.sound_effects = {SoundItem{7, Bytes(12, 9)}, SoundItem{99, {}}};
  return contents;
}

Bytes installer(const ixtrove::PackageContents& contents, const ixtrove::PackageLayout& layout = {}) {
  Bytes bytes(8, 0x4D);
  std::string error;
  if (!ixtrove::write_package(contents, static_cast<std::uint32_t>(bytes.size()), bytes, error, layout)) {
    ixtrove::fuzz::finding(__FILE__, __LINE__, error.c_str());
  }
  return bytes;
}

void package_seeds(const fs::path& root) {
  using namespace ixtrove;
  Corpus seeds = corpus(root, "package_check");
  const PackageContents every = small_package();
  seeds.add(installer(every));
  PackageLayout apart;
  apart.section_order = {7, 6, 5, 4, 3, 2, 1, 0};
  apart.gap = 3;
  apart.count_override[SECTION_HELMET_JAM] = 3;
  seeds.add(installer(every, apart));
  PackageContents sounds;
  sounds.sound_effects = every.sound_effects;
  seeds.add(installer(sounds));
  PackageContents jams;
  jams.car_jams = every.car_jams;
  jams.message = message_text(std::string(40, 'm'));
  seeds.add(installer(jams));
}

void run_length_seeds(const fs::path& root) {
  using namespace ixtrove;
  Corpus seeds = corpus(root, "run_length");
  // The first byte says how many bytes lie behind the counted code.
  for (const standin::StandinJam& jam : standin::standin_jams()) {
    Bytes plain(jam.plain.begin(), jam.plain.begin() + std::min<std::size_t>(jam.plain.size(), 1000));
    Bytes code = pack_runs(plain);
    code.insert(code.begin(), 0);
    seeds.add(code);
    plain.insert(plain.begin(), 3);
    seeds.add(plain);
  }
  Bytes runs = pack_runs(Bytes(200, 0xFF));
  runs.push_back(0xC5);  // a marker at the end of the count
  runs.insert(runs.begin(), 0);
  seeds.add(runs);
}

void manifest_seeds(const fs::path& root, const fs::path& work) {
  Corpus seeds = corpus(root, "manifest");
  for (const std::string& text : ixtrove::fuzz::make_manifest_fixture(work / "addon", work / "work")) {
    seeds.add(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ixtrove_fuzz_seeds DIR\n");
    return 2;
  }
  const fs::path root(argv[1]);
  fs::remove_all(root);
  package_seeds(root);
  run_length_seeds(root);
  manifest_seeds(root, ixtrove::fuzz::scratch_dir());
  return 0;
}
