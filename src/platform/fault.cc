#include "platform/fault.h"

#include "platform/platform.h"
#include "platform/power_loss.h"

#ifdef IXTROVE_FAULT_INJECTION

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ixtrove {

namespace {

enum class Action { NONE, FAIL, KILL, STOP, CUT, INTERRUPT };

struct Plan {
  Action action = Action::NONE;
  long at = 0;
  long count = 0;
};

Plan& plan() {
  static Plan p = [] {
    Plan made;
    const char* text = std::getenv(FAULT_SWITCH_NAME.data());
    if (text == nullptr) return made;
    std::string setting(text);
    std::size_t colon = setting.find(':');
    if (colon == std::string::npos) return made;
    std::string action = setting.substr(0, colon);
    made.at = std::strtol(setting.c_str() + colon + 1, nullptr, 10);
    if (action == "fail") made.action = Action::FAIL;
    if (action == "kill") made.action = Action::KILL;
    if (action == "stop") made.action = Action::STOP;
    if (action == "interrupt") made.action = Action::INTERRUPT;
#ifndef _WIN32
    if (action == "crash" || action == "torn" || action == "keep" || action == "split") made.action = Action::CUT;
#endif
    return made;
  }();
  return p;
}

// Tells a test that the fault came (IXTROVE_FAULT_REPORT names a file to make).
void tell_report() {
  if (const char* report = std::getenv("IXTROVE_FAULT_REPORT")) {
    if (std::FILE* mark = std::fopen(report, "w")) std::fclose(mark);
  }
}

}  // namespace

bool fault_strikes() {
  Plan& p = plan();
  if (p.action == Action::NONE || ++p.count != p.at) return false;
  switch (p.action) {
    case Action::KILL:
#ifdef SIGKILL
      std::raise(SIGKILL);
#endif
      std::abort();
    case Action::CUT:
#ifndef _WIN32
      tell_report();
      power_loss_cut(p.at);
#endif
      std::abort();
    case Action::STOP:
#ifdef SIGSTOP
      std::raise(SIGSTOP);
#endif
      return false;
    case Action::INTERRUPT:
      // As Ctrl-C would, before the call goes ahead.
      tell_report();
#ifdef _WIN32
      request_interrupt();
#else
      std::raise(SIGINT);
#endif
      return false;
    case Action::FAIL:
      tell_report();
      errno = p.at % 2 == 0 ? ENOSPC : EIO;
      return true;
    case Action::NONE:
      break;
  }
  return false;
}

}  // namespace ixtrove

#endif  // IXTROVE_FAULT_INJECTION
