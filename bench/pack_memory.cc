// ixtrove-pack build's peak memory on a large add-on: about 100 MB of jams and
// sound effects, built by the real executable in a child process, whose peak
// resident set is then set against the largest body. Build reads one body at
// a time, so the peak stays near the largest body whatever the package size.
//
//   ixtrove_pack_memory_bench [WORK_DIR]     (default /dev/shm)
//
// The last line printed is
// "pack build: package = N KiB, largest body = M KiB, peak RSS = P KiB".
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/jam.h"
#include "standin/game_tree.h"

namespace {

namespace fs = std::filesystem;
using ixtrove::standin::Bytes;

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = fs::path(argc > 1 ? argv[1] : "/dev/shm") / ("ixtrove-pack-memory-" + std::to_string(getpid()));
  fs::create_directories(work / "jams");
  fs::create_directories(work / "sound");
  std::string manifest = "message = \"A large add-on\"\ncar_driver_data = \"carset.dat\"\n";
  write_bytes(work / "carset.dat", Bytes(2483, 0));
  std::uintmax_t total = 2483;
  std::uintmax_t largest = 2483;
  // 150 car and other jams of 512 KiB, as the game keeps them (scrambled).
  for (int i = 0; i < 150; ++i) {
    Bytes jam = ixtrove::standin::texture_bytes(512 * 1024, static_cast<std::uint32_t>(i + 1));
    ixtrove::scramble_jam_bytes(jam);
    const std::string name = (i < 100 ? "CAR" : "OTH") + std::to_string(i) + ".JAM";
    write_bytes(work / "jams" / name, jam);
    manifest += std::string(i < 100 ? "[[car_jams]]" : "[[other_jams]]") + "\nname = \"" + name + "\"\nfile = \"jams/" +
                name + "\"\n";
    total += jam.size();
  }
  // 30 sound effects of 1 MiB and one of 8 MiB, the largest body.
  for (int slot = 0; slot < 31; ++slot) {
    const std::size_t size = slot == 30 ? 8u << 20 : 1u << 20;
    write_bytes(work / "sound" / (std::to_string(slot) + ".raw"),
                ixtrove::standin::filler_bytes(size, static_cast<std::uint32_t>(slot + 1)));
    manifest +=
        "[[sound_effects]]\nslot = " + std::to_string(slot) + "\nfile = \"sound/" + std::to_string(slot) + ".raw\"\n";
    total += size;
    largest = std::max<std::uintmax_t>(largest, size);
  }
  std::ofstream(work / "m.toml") << manifest;

  const std::string manifest_path = (work / "m.toml").string();
  const std::string output = (work / "ADDON.EXE").string();
  const pid_t child = fork();
  if (child == 0) {
    execl(IXTROVE_PACK_BINARY, "ixtrove-pack", "build", manifest_path.c_str(), "-o", output.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const bool built = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const std::uintmax_t package = built ? fs::file_size(output) : 0;
  fs::remove_all(work);
  if (!built) {
    std::fprintf(stderr, "ixtrove-pack build failed\n");
    return 1;
  }
  std::printf("bodies = %ju KiB; target: peak RSS at most the largest body + 16384 KiB = %ju KiB\n", total / 1024,
              largest / 1024 + 16384);
  std::printf("pack build: package = %ju KiB, largest body = %ju KiB, peak RSS = %ld KiB\n", package / 1024,
              largest / 1024, usage.ru_maxrss);
  return 0;
}
