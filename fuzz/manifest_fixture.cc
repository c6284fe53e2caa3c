#include "manifest_fixture.h"

#include <fstream>
#include <sstream>

#include "fuzz_support.h"
#include "pack/pack_commands.h"
#include "pack/pack_manifest.h"
#include "package/package_writer.h"
#include "standin/game_tree.h"

namespace ixtrove::fuzz {

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<std::string> make_manifest_fixture(const fs::path& dir, const fs::path& work) {
  // The sample add-on, as the demo builds it.
  const fs::path sample = work / "sample";
  standin::make_sample_addon_files(sample);
  const std::string sample_manifest = read_text(fs::path(IXTROVE_SOURCE_DIR) / "examples/sample-addon/manifest.toml");
  std::ofstream(sample / "manifest.toml", std::ios::binary) << sample_manifest;
  PackageContents contents;
  std::vector<std::string> errors;
  if (!read_manifest((sample / "manifest.toml").string(), contents, errors)) {
    finding(__FILE__, __LINE__, "the sample manifest does not build");
  }

  // Every form a stored entry can take: a tag, a flag byte other than 1,
  // code that the packer would not write, a packable jam stored plain, both
  // cockpit details, the last sound slot with an empty body.
  contents.car_jams.push_back(JamItem{"ODD.JAM", {0xC1, 0x41, 0xC1, 0x41, 0x05}, 7, 3});
  contents.wheel_jams.push_back(JamItem{"WHEEL.JAM", Bytes(40, 0), 0, 0});
  contents.cockpits.push_back(CockpitItem{1, Bytes(30, 0x0A), Bytes(1580, 0x0B)});
  contents.sound_effects.push_back(SoundItem{99, {}});
  // Code page 437 text, which extract writes as Unicode: a box, accents, a
  // degree sign, CR LF; and a jam name with a code page letter.
  contents.message = message_text("\xC9\xCD\xBB Ren\x82 Fran\x87ois, 25\xF8" "C\r\n\xC8\xCD\xBC\t\"q\" \\\r\n");
  contents.other_jams.push_back(JamItem{"M\x9ALLER.JAM", Bytes(20, 3), 0, 0});
  Bytes installer(16, 0x4D);
  std::string error;
  if (!write_package(contents, static_cast<std::uint32_t>(installer.size()), installer, error)) {
    finding(__FILE__, __LINE__, error.c_str());
  }
  write_bytes(work / "EVERY.EXE", installer);

  // extract writes the files and a manifest that builds the package again;
  // the sample files go beside them, so the sample manifest builds too.
  std::ostringstream out;
  std::ostringstream err;
  if (!extract_installer((work / "EVERY.EXE").string(), dir.string(), /*plain=*/false, /*force=*/false, out, err)) {
    finding(__FILE__, __LINE__, err.str().c_str());
  }
  standin::make_sample_addon_files(dir);
  // A UTF-8 text file for message_text.
  std::ofstream(dir / "readme.txt", std::ios::binary) << "Caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\r\n25\xC2\xB0" "C\n";
  return {read_text(dir / "manifest.toml"), sample_manifest,
          "message_text = \"readme.txt\"\ncar_driver_data = \"carset.dat\"\n"
          "[[car_jams]]\nname = \"CAF\u00C9.JAM\"\nfile = \"carset.dat\"\n"};
}

}  // namespace ixtrove::fuzz
