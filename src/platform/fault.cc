#include "platform/fault.h"

#ifdef IXTROVE_FAULT_INJECTION

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ixtrove {

namespace {

enum class Action { NONE, FAIL, KILL, STOP };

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
    return made;
  }();
  return p;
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
    case Action::STOP:
#ifdef SIGSTOP
      std::raise(SIGSTOP);
#endif
      return false;
    case Action::FAIL:
      if (const char* report = std::getenv("IXTROVE_FAULT_REPORT")) {
        if (std::FILE* mark = std::fopen(report, "w")) std::fclose(mark);
      }
      errno = p.at % 2 == 0 ? ENOSPC : EIO;
      return true;
    case Action::NONE:
      break;
  }
  return false;
}

}  // namespace ixtrove

#endif  // IXTROVE_FAULT_INJECTION
