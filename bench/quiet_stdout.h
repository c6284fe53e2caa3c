// The benchmarks run the installer's own code, which prints its status lines:
// standard output goes to /dev/null while they are timed (Linux).
#ifndef IXTROVE_BENCH_QUIET_STDOUT_H_
#define IXTROVE_BENCH_QUIET_STDOUT_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace ixtrove {

// Standard output off (true) or back on (false).
inline void quiet_stdout(bool quiet) {
  static int saved = -1;  // standard output's own descriptor while it is off
  std::fflush(stdout);
  if (quiet && saved < 0) {
    saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  } else if (!quiet && saved >= 0) {
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    saved = -1;
  }
}

}  // namespace ixtrove

#endif  // IXTROVE_BENCH_QUIET_STDOUT_H_
