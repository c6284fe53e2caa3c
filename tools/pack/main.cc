/*
 * Passes the program's arguments and both standard streams to run_pack and exits with its code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "pack/pack_commands.h"

int main(int argc, char** argv) {
  return ixtrove::run_pack(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
}
