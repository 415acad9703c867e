// A signal that interrupts waits, for tests that show a wait keeps its bound
// when signals come. POSIX only.
#ifndef QOR_PLATFORM_INTERRUPT_POSIX_TESTUTIL_H_
#define QOR_PLATFORM_INTERRUPT_POSIX_TESTUTIL_H_

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qor::platform {

// SIGUSR1 handled by a handler that does nothing, installed without
// SA_RESTART: every wait it meets is interrupted. The previous action comes
// back at the end of the scope.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    ::sigemptyset(&quiet.sa_mask);
    installed_ = ::sigaction(SIGUSR1, &quiet, &saved_) == 0;
  }
  ~InterruptingSignal() {
    if (installed_) ::sigaction(SIGUSR1, &saved_, nullptr);
  }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

  bool installed() const { return installed_; }

 private:
  struct sigaction saved_ {};
  bool installed_ = false;
};

// Sends SIGUSR1 to the thread that made it every `every`, until stop() or
// for at most `at_most`: a wait that lasts as long as signals come still
// ends, and says so.
class SignalStorm {
 public:
  SignalStorm(std::chrono::milliseconds every, std::chrono::milliseconds at_most)
      : thread_([this, every, at_most, target = ::pthread_self()] {
          const auto until = std::chrono::steady_clock::now() + at_most;
          while (!done_) {
            if (std::chrono::steady_clock::now() >= until) {
              ran_out_ = true;
              return;
            }
            ::pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(every);
          }
        }) {}
  ~SignalStorm() { stop(); }
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;

  // Ends the storm; whether it ran out first.
  bool stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return ran_out_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> ran_out_{false};
  std::thread thread_;  // last: it starts once the flags exist
};

}  // namespace qor::platform

#endif  // QOR_PLATFORM_INTERRUPT_POSIX_TESTUTIL_H_
