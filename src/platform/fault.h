// A test-only switch that makes one chosen call of the write path fail, stop
// or kill the process, so that the tests can show what a failed or
// interrupted install leaves behind. It exists only in builds configured with
// IXTROVE_FAULT_INJECTION (the test builds); elsewhere every check is false.
//
// IXTROVE_FAULT="fail:K" makes the K-th counted call fail (ENOSPC or EIO,
// alternating with K), "kill:K" ends the process with SIGKILL in place of the
// K-th call, "stop:K" stops it (SIGSTOP) before the K-th call goes ahead,
// and on POSIX "crash:K", "torn:K", "keep:K" and "split:K" end the run there in a power
// cut (platform/power_loss.h).
// Counted calls: writes, positioned writes, renames, resizes, syncs and
// closes of files. When IXTROVE_FAULT_REPORT names a file, a failing call
// creates it, so a test can tell a run that met its fault from one that
// ended first.
#ifndef IXTROVE_PLATFORM_FAULT_H_
#define IXTROVE_PLATFORM_FAULT_H_

#include <string_view>

namespace ixtrove {

// The switch's variable. Its name, with the zero byte that ends it, is in a
// program's bytes only when the program carries the switch: ixtrove-pack
// looks for it to keep a test build from being put in front of a package
// that players get.
constexpr std::string_view FAULT_SWITCH_NAME = "IXTROVE_FAULT";

#ifdef IXTROVE_FAULT_INJECTION
// True when this call must fail; errno is then set.
bool fault_strikes();
#else
inline bool fault_strikes() { return false; }
#endif

}  // namespace ixtrove

#endif  // IXTROVE_PLATFORM_FAULT_H_
