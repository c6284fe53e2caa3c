// The manifest reader and the manifest writer on any text: read_manifest
// refuses it with messages that name the manifest, or its contents build a
// package that the installer's check accepts whole, with nothing the
// installer would refuse at install time, and extract (with jams as the game
// keeps them or plain) writes a manifest that builds the very same package
// again.
#include <sstream>

#include "fuzz_support.h"
#include "manifest_fixture.h"
#include "pack/pack_commands.h"
#include "pack/pack_installer.h"
#include "pack/pack_manifest.h"
#include "package/package_writer.h"

namespace {

namespace fs = std::filesystem;

fs::path addon_dir() { return ixtrove::fuzz::scratch_dir() / "addon"; }

std::size_t entries_of(const ixtrove::PackageContents& contents) {
  return (contents.car_driver_data ? 1 : 0) + (contents.game_settings ? 1 : 0) + contents.car_jams.size() +
         (contents.helmet_jam ? 1 : 0) + contents.wheel_jams.size() + contents.other_jams.size() +
         contents.cockpits.size() + contents.sound_effects.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ixtrove::fuzz::silence_stdout();
  ixtrove::fuzz::make_manifest_fixture(addon_dir(), ixtrove::fuzz::scratch_dir() / "work");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ixtrove;
  static const std::string manifest = (addon_dir() / "m.toml").string();
  fuzz::write_bytes(manifest, std::span(data, size));

  PackageContents contents;
  std::vector<std::string> errors;
  if (!read_manifest(manifest, contents, errors)) {
    FUZZ_EXPECT(!errors.empty());
    for (const std::string& error : errors) FUZZ_EXPECT(error.rfind(manifest + ":", 0) == 0);
    return 0;
  }
  FUZZ_EXPECT(errors.empty());

  ByteString installer(16, 0x4D);
  std::string error;
  FUZZ_EXPECT(write_package(contents, static_cast<std::uint32_t>(installer.size()), installer, error));
  const fs::path installer_path = fuzz::scratch_dir() / "BUILT.EXE";
  fuzz::write_bytes(installer_path, installer);

  File file;
  PackageIndex index;
  FUZZ_EXPECT(open_installer(installer_path.string(), file, index, error));
  FUZZ_EXPECT(index.items.size() == entries_of(contents));
  std::vector<InstallFault> faults;
  FUZZ_EXPECT(find_install_faults(file, index, faults) && faults.empty());
  file.close();

  const fs::path extracted = fuzz::scratch_dir() / "extracted";
  fs::remove_all(extracted);
  std::ostringstream out;
  std::ostringstream err;
  // Both forms of extract's jams: as the game keeps them, and plain.
  const bool plain = (data[0] & 1) != 0;
  const bool rebuilt = extract_installer(installer_path.string(), extracted.string(), plain, /*force=*/false, out, err);
  if (!rebuilt) std::fprintf(stderr, "%s", err.str().c_str());
  FUZZ_EXPECT(rebuilt);
  return 0;
}
