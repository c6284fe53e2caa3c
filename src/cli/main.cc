/*
 * Runs the installer and returns its exit code.
 */
#include "cli/run_driver.h"
#include "console/console.h"

int main(int argc, char** argv) {
  const int exit_code = ixtrove::run_installer(argc, argv);
  // Failed runs wait here too, keeping their message readable.
  ixtrove::hold_window_if_alone();
  return exit_code;
}
