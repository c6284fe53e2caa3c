/*
 * Runs the packing command inside the test process with both output streams captured, and fills a
 * temporary directory with small input files for it. The data and table files take their lengths
 * from the section constants, so they pass the size checks, while short.dat is there to fail them.
 */
#include "tools/pack_fixture.h"

#include <sstream>

#include "assets/jam.h"
#include "pack/pack_commands.h"
#include "package/package.h"

namespace ixtrove::testing {

PackOutcome pack(std::vector<std::string> args) {
  args.insert(args.begin(), "ixtrove-pack");
  std::ostringstream out;
  std::ostringstream err;
  PackOutcome outcome;
  outcome.exit_code = run_pack(args, out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

// Scrambling works in place on the by-value parameter, so the caller's own buffer keeps its plain
// bytes.
Bytes scrambled(Bytes plain) {
  scramble_jam_bytes(plain);
  return plain;
}

Bytes AddonDir::stub() { return bytes_of("MZ-STUB-EXECUTE!"); }

AddonDir::AddonDir() {
  write_file(dir_.file("carset.dat"), pattern_bytes(CAR_DRIVER_SECTION_SIZE, 11));
  write_file(dir_.file("settings.dat"), pattern_bytes(GAME_SETTINGS_SECTION_SIZE, 12));
  write_file(dir_.file("short.dat"), Bytes(10, 1));
  write_file(dir_.file("rep.jam"), scrambled(Bytes(300, 0x41)));
  write_file(dir_.file("rand.jam"), scrambled(pattern_bytes(64, 13)));
  write_file(dir_.file("pic.pcx"), pattern_bytes(20, 14));
  write_file(dir_.file("tables.tbl"), pattern_bytes(COCKPIT_TABLES_SIZE, 15));
  write_file(dir_.file("snd3.raw"), bytes_of("snd"));
  write_file(dir_.file("stub.exe"), stub());
}

// Each call writes the same m.toml again, so run the tool on one manifest before asking for the
// next.
std::string AddonDir::manifest(std::string_view text) const {
  write_file(dir_.file("m.toml"), text);
  return dir_.file("m.toml");
}

}  // namespace ixtrove::testing
