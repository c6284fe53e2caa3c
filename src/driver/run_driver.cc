/*
 * Holds the installer's entry point, which returns 0 whatever its arguments.
 */
#include "driver/run_driver.h"

namespace ixtrove {

int run_installer(int, char**) { return 0; }

}  // namespace ixtrove
