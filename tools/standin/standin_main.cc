// ixtrove-standin: makes a stand-in game tree, or the files of the sample
// add-on, for trying the installer without a copy of the game.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "standin/game_tree.h"

namespace {

// Picks one of two generator calls from the first argument, passes it the directory from the
// second, and reads further options for a tree only. A malformed command line and a thrown
// exception both exit with 1, with their text on stderr.
int usage() {
  std::fputs(
      "Usage: ixtrove-standin tree DIR [--build N] [--lower-case]\n"
      "       ixtrove-standin addon DIR\n"
      "  tree   makes a stand-in GP2 installation in DIR (build 0..6, default 0)\n"
      "  addon  writes the files of the sample add-on into DIR\n",
      stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::string dir = argv[2];
  try {
    if (command == "tree") {
      ixtrove::standin::GameTreeOptions options;
      for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--lower-case") {
          options.lower_case = true;
        } else if (option == "--build" && i + 1 < argc) {
          // Taking the value moves i past it: with --build at argv[3], i ends at 4 and the loop
          // resumes at argv[5]. A trailing --build has no value and ends in usage().
          options.build = std::atoi(argv[++i]);
        } else {
          return usage();
        }
      }
      // Reached only after every option has parsed, so a bad one returns before anything is
      // written.
      ixtrove::standin::make_game_tree(dir, options);
    } else if (command == "addon" && argc == 3) {
      ixtrove::standin::make_sample_addon_files(dir);
    } else {
      return usage();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ixtrove-standin: %s\n", error.what());
    return 1;
  }
  return 0;
}
