// Shared by the ixtrove-pack tests: running the tool's command line in the
// test process, and an add-on source directory with one file of every kind.
#ifndef IXTROVE_TESTS_TOOLS_PACK_FIXTURE_H_
#define IXTROVE_TESTS_TOOLS_PACK_FIXTURE_H_

#include <string>
#include <vector>

#include "support/test_support.h"

namespace ixtrove::testing {

struct PackOutcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// run_pack with `args` after the program's name.
PackOutcome pack(std::vector<std::string> args);

// A jam file as the game keeps it: `plain` scrambled.
Bytes scrambled(Bytes plain);

// A temporary add-on directory holding:
//   carset.dat (2483 bytes), settings.dat (104), short.dat (10),
//   rep.jam (300 x 0x41, scrambled), rand.jam (64 random bytes, scrambled),
//   pic.pcx (20 bytes), tables.tbl (1580), snd3.raw (3), stub.exe (16,
//   beginning "MZ" as an executable does).
class AddonDir {
 public:
  AddonDir();
  std::string file(std::string_view relative) const { return dir_.file(relative); }
  const std::filesystem::path& path() const { return dir_.path(); }
  // Writes m.toml and returns its path.
  std::string manifest(std::string_view text) const;
  // The bytes of stub.exe.
  static Bytes stub();

 private:
  TempDir dir_;
};

}  // namespace ixtrove::testing

#endif  // IXTROVE_TESTS_TOOLS_PACK_FIXTURE_H_
