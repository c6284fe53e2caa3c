// A second thread that takes one piece of work at a time off the caller, so
// that the caller can do something else meanwhile (write what the piece
// makes, say).
//
//   helper.start(work);       // `work` (a callable) stays alive until finish
//   ...                       // the caller's own work
//   helper.finish();          // returns once `work` has run
//
// The piece runs on the helper's thread once that takes it; the thread
// starts on it within microseconds while pieces keep coming, and sleeps
// after half a millisecond without one. `take_back` lets the caller cancel a
// piece that has not started (the thread asleep or busy elsewhere, or a
// forked child, which has no thread) and do the work another way. Without a
// thread `start` runs the piece at once. A helper serves one caller thread.
#ifndef IXTROVE_PLATFORM_HELPER_THREAD_H_
#define IXTROVE_PLATFORM_HELPER_THREAD_H_

#include <chrono>
#include <memory>

namespace ixtrove {

// A short pause in a wait that expects to end within microseconds.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The next pause of a wait, `spins` counting them: short pauses at first,
// then the processor is given up each time, for a wait that lasts.
void pause_in_wait(unsigned& spins);

class HelperThread {
 public:
  // With `with_thread` false (or when the system gives no thread) every
  // piece runs on the caller's thread, in `start`.
  explicit HelperThread(bool with_thread);
  // The thread ends on its own; no piece may be going on.
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  bool has_thread() const { return shared_ != nullptr; }
  // Whether no piece is started and not yet finished.
  bool idle() const { return !busy_; }

  template <typename Work>
  void start(Work& work) {
    start_piece(&run_piece<Work>, &work);
  }
  // Whether the piece started has begun to run (or has run).
  bool started() const;
  // Waits up to `limit` for the piece started to begin: true when it has
  // (or has run); false when it was taken back instead.
  bool begins_within(std::chrono::microseconds limit);
  // Cancels the piece started when it has not begun: true when it will not
  // run; false when it runs or ran (finish waits for it).
  bool take_back();
  // Waits until the piece started has run; nothing when it was taken back.
  void finish();

 private:
  template <typename Work>
  static void run_piece(void* work) {
    (*static_cast<Work*>(work))();
  }
  void start_piece(void (*run)(void*), void* work);

  struct Shared;
  std::shared_ptr<Shared> shared_;
  bool busy_ = false;
};

// How long a caller waits for the helper to begin a piece (begins_within)
// before it does the work another way.
constexpr std::chrono::microseconds HELPER_BEGIN_WAIT{1000};

// The process's helper, made on first use. It has a thread only where the
// process may use MIN_HELPER_CORES processors or more, so that the caller's
// work and the piece each get one of their own.
constexpr unsigned MIN_HELPER_CORES = 2;
HelperThread& shared_helper();
// Has shared_helper return `helper` from now on (tests take one with a
// thread and one without on any machine); null gives back the process's own.
void use_shared_helper(HelperThread* helper);

}  // namespace ixtrove

#endif  // IXTROVE_PLATFORM_HELPER_THREAD_H_
