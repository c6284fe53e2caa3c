#include "cli/run_driver.h"

int main(int argc, char** argv) { return ixtrove::run_installer(argc, argv); }
