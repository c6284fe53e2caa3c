// Writes the seed corpus of every fuzz target into DIR/<target>/, made by
// the project's own writers: installers from the package writer, code from
// the packer, manifests from extract and the sample add-on.
//   ixtrove_fuzz_seeds DIR
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "manifest_fixture.h"
#include "codec/jam_codec.h"
#include "journal/journal.h"
#include "journal/write_path.h"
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

// Where the change falls, its XOR and the kinds, in front of bodies.
void package_digest_seeds(const fs::path& root) {
  Corpus seeds = corpus(root, "package_digest");
  const Bytes bodies = {5, 'h', 'e', 'l', 'l', 'o', 0x11, 0x22, 1,  3, 0xC3, 0x41, 0xC0, 7,
                        2, 'a', 'b', 3,   1,   2,   3,    0x5A, 42, 4, 9,    9,    9,    9};
  for (const Bytes& head :
       {Bytes{0, 0, 1, 0xFF}, Bytes{40, 0, 0x80, 0x44}, Bytes{0xFF, 0xFF, 2, 0xC0}, Bytes{7, 1, 4, 0x03}}) {
    Bytes seed = head;
    seed.insert(seed.end(), bodies.begin(), bodies.end());
    seeds.add(seed);
  }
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

// Effects (slot, 16-bit length, fill byte) in front of a catalogue from the
// stand-in game's writer, with short samples.
void sound_effect_seeds(const fs::path& root) {
  Corpus seeds = corpus(root, "sound_effect");
  std::vector<Bytes> samples;
  for (int slot = 0; slot < 100; ++slot) samples.push_back(Bytes(static_cast<std::size_t>(slot % 7), 0x30));
  const Bytes catalogue = ixtrove::standin::sample_catalogue(samples);
  const std::vector<Bytes> effects = {
      {0x00, 7, 9, 0, 0x41},                                                  // slot 7 grows
      {0x01, 50, 1, 0, 0x42, 99, 4, 0, 0x43},                                 // a shrink, the last slot
      {0x03, 3, 0, 0, 0x44, 3, 10, 0, 0x45, 120, 1, 0, 0x46, 0, 6, 0, 0x47},  // one slot twice, slot 120
      {0x04, 29, 20, 0, 0x48},                                                // the body comes up one byte short
  };
  for (Bytes seed : effects) {
    seed.insert(seed.end(), catalogue.begin(), catalogue.end());
    seeds.add(seed);
  }
}

void manifest_seeds(const fs::path& root, const fs::path& work) {
  Corpus seeds = corpus(root, "manifest");
  for (const std::string& text : ixtrove::fuzz::make_manifest_fixture(work / "addon", work / "work")) {
    seeds.add(text);
  }
}

// A journal, a restore point, an undo list and a restore point's name as an
// install of every kind writes them (the first byte says which file
// follows), and a journal cut in its last record.
void journal_reader_seeds(const fs::path& root) {
  using namespace ixtrove;
  Corpus seeds = corpus(root, "journal_reader");
  auto record = [](RecordKind kind, std::string path) {
    JournalRecord made;
    made.kind = kind;
    made.path = std::move(path);
    return made;
  };
  std::vector<JournalRecord> install = {record(RecordKind::TEMPORARY, std::string(JAM_TEMPORARY))};
  JournalRecord aside = record(RecordKind::ASIDE, "GAMEJAMS/WILLIAMS.JAM");
  aside.aside = "00000001.OLD";
  aside.new_size = 700;
  aside.new_digest = 0x0123456789ABCDEFull;
  install.push_back(aside);
  JournalRecord created = record(RecordKind::CREATED, "gamejams/newcar.jam");
  created.new_size = 4;
  install.push_back(created);
  for (const char* path : {"GP2.EXE", "F1GSTATE.SAV"}) {
    JournalRecord range = record(RecordKind::RANGE, path);
    range.offset = 14462;
    range.old_bytes = Bytes(24, 0x41);
    range.new_bytes = Bytes(24, 0x42);
    install.push_back(range);
  }
  install.push_back(record(RecordKind::TEMPORARY, std::string(COCKPIT_TEMPORARY)));
  JournalRecord picture = record(RecordKind::ASIDE, "BITMAPS\\CPITHI.PCX");
  picture.aside = "00000002.OLD";
  install.push_back(picture);
  JournalRecord catalogue = record(RecordKind::ASIDE, "SOUND\\SAMPLE.CAT");
  catalogue.aside = "00000003.OLD";
  install.push_back(catalogue);
  std::vector<JournalRecord> undo;
  for (const char* path : {"GP2.EXE", "GAMEJAMS/WILLIAMS.JAM", "SOUND\\SAMPLE.CAT"}) {
    undo.push_back(record(RecordKind::TEMPORARY, path));
  }
  auto seed = [&seeds](int kind, const std::vector<JournalRecord>& records, std::size_t cut = 0) {
    Bytes bytes = {static_cast<std::uint8_t>(kind)};
    const std::vector<std::uint8_t> file = state_file_bytes(records);
    bytes.insert(bytes.end(), file.begin(), file.end() - static_cast<std::ptrdiff_t>(cut));
    seeds.add(bytes);
  };
  for (std::uint8_t checks_made : {0, 0x80}) {
    seed(checks_made | 0, install);
    seed(checks_made | 0, install, 5);
    seed(checks_made | 1, install);
    seed(checks_made | 2, undo);
    const std::string message = "Sample add-on by Ren\x82 \xC9\xCD\xBB\r\nsecond line";
    const InstallName name = install_name_of("demo/SAMPLE.EXE", std::span(reinterpret_cast<const std::uint8_t*>(
                                                                             message.data()), message.size()),
                                             "2027-01-01 15:40");
    Bytes bytes = {static_cast<std::uint8_t>(checks_made | 3)};
    const std::vector<std::uint8_t> file = install_name_bytes(name);
    bytes.insert(bytes.end(), file.begin(), file.end());
    seeds.add(bytes);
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
  package_digest_seeds(root);
  run_length_seeds(root);
  sound_effect_seeds(root);
  manifest_seeds(root, ixtrove::fuzz::scratch_dir());
  journal_reader_seeds(root);
  return 0;
}
