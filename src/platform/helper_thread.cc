#include "platform/helper_thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#if defined(_WIN32)
#include <condition_variable>
#include <mutex>
#endif

#include "platform/platform.h"

namespace ixtrove {

namespace {

enum : std::uint32_t {
  IDLE,     // nothing handed over
  POSTED,   // a piece waits to be taken
  RUNNING,  // the thread runs it
  DONE,     // the thread ran it
  STOP,     // the helper is gone: the thread ends
};

// The thread waits this long for the next piece, pausing, before it sleeps:
// pieces come every few tens of microseconds while a section of files is
// written, and waking a sleeping thread takes about as long.
constexpr auto WAIT_BEFORE_SLEEP = std::chrono::microseconds(500);

}  // namespace

// What the caller and the thread share; the thread holds it until it ends.
struct HelperThread::Shared {
  std::atomic<std::uint32_t> state{IDLE};
  std::atomic<bool> sleeping{false};
  void (*run)(void*) = nullptr;
  void* work = nullptr;

#if defined(_WIN32)
  // On Windows the C++ library keeps the waits of std::atomic in a table of
  // mutexes and condition variables of its own, which the program's exit
  // may tear down while the process's helper sleeps there (or is told to
  // stop); the thread sleeps on a pair of its own instead. (Windows has no
  // fork, whose child could find such a mutex taken.)
  std::mutex mutex;
  std::condition_variable wake;

  // Sleeps until a piece is posted or the helper is gone; `seen` is then
  // the state.
  void sleep(std::uint32_t& seen) {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [&] {
      seen = state.load();
      return seen == POSTED || seen == STOP;
    });
  }
  void wake_up() {
    std::lock_guard<std::mutex> lock(mutex);
    wake.notify_one();
  }
#else
  // Elsewhere std::atomic waits on the system's own primitive (a futex),
  // which keeps no lock that the program's exit, or a forked child, could
  // find gone or taken.
  void sleep(std::uint32_t& seen) {
    if (seen != POSTED && seen != STOP) state.wait(seen);
    seen = state.load();
  }
  void wake_up() { state.notify_one(); }
#endif

  void serve() {
    for (;;) {
      std::uint32_t seen = state.load(std::memory_order_acquire);
      auto since = std::chrono::steady_clock::now();
      for (unsigned spins = 1; seen != POSTED; seen = state.load(std::memory_order_acquire), ++spins) {
        if (seen == STOP) return;
        if (spins % 64 != 0 || std::chrono::steady_clock::now() - since < WAIT_BEFORE_SLEEP) {
          spin_pause();
          continue;
        }
        // The caller looks at `sleeping` after it posts: either it sees the
        // flag and wakes the thread, or the thread sees the piece here.
        sleeping.store(true);
        seen = state.load();
        sleep(seen);
        sleeping.store(false);
        since = std::chrono::steady_clock::now();
      }
      // The caller may have taken the piece back in the meantime.
      if (state.compare_exchange_strong(seen, RUNNING, std::memory_order_acquire)) {
        run(work);
        state.store(DONE, std::memory_order_release);
      }
    }
  }
};

void pause_in_wait(unsigned& spins) {
  if (++spins < 512) {
    spin_pause();
  } else {
    std::this_thread::yield();
  }
}

HelperThread::HelperThread(bool with_thread) {
  if (!with_thread) return;
  auto shared = std::make_shared<Shared>();
  try {
    // Not joined: the thread holds what it shares and ends once it sees STOP.
    std::thread([shared] { shared->serve(); }).detach();
  } catch (const std::system_error&) {
    return;
  }
  shared_ = std::move(shared);
}

HelperThread::~HelperThread() {
  if (!shared_) return;
  shared_->state.store(STOP);
  shared_->wake_up();
}

void HelperThread::start_piece(void (*run)(void*), void* work) {
  if (!shared_) {
    run(work);
    return;
  }
  busy_ = true;
  Shared& shared = *shared_;
  shared.run = run;
  shared.work = work;
  shared.state.store(POSTED);
  if (shared.sleeping.load()) shared.wake_up();
}

bool HelperThread::started() const { return !busy_ || shared_->state.load(std::memory_order_acquire) != POSTED; }

bool HelperThread::begins_within(std::chrono::microseconds limit) {
  const auto since = std::chrono::steady_clock::now();
  for (unsigned spins = 1; !started(); ++spins) {
    if (spins % 64 == 0 && std::chrono::steady_clock::now() - since > limit && take_back()) return false;
    spin_pause();
  }
  return true;
}

bool HelperThread::take_back() {
  if (!busy_) return false;
  std::uint32_t seen = POSTED;
  if (!shared_->state.compare_exchange_strong(seen, IDLE, std::memory_order_acquire)) return false;
  busy_ = false;
  return true;
}

void HelperThread::finish() {
  if (!busy_) return;
  busy_ = false;
  Shared& shared = *shared_;
  std::uint32_t seen = POSTED;
  if (shared.state.compare_exchange_strong(seen, IDLE, std::memory_order_acquire)) {
    // Not taken yet: it runs here.
    shared.run(shared.work);
    return;
  }
  for (unsigned spins = 0; shared.state.load(std::memory_order_acquire) != DONE; pause_in_wait(spins)) {
  }
  shared.state.store(IDLE, std::memory_order_relaxed);
}

namespace {
HelperThread*& helper_in_use() {
  static HelperThread* chosen = nullptr;
  return chosen;
}
}  // namespace

HelperThread& shared_helper() {
  if (HelperThread* chosen = helper_in_use()) return *chosen;
  static HelperThread own(usable_cores() >= MIN_HELPER_CORES);
  return own;
}

void use_shared_helper(HelperThread* helper) { helper_in_use() = helper; }

}  // namespace ixtrove
