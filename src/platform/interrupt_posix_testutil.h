// A signal that interrupts waits, for tests that show a wait keeps its bound
// when signals come. POSIX only.
#ifndef QOR_PLATFORM_INTERRUPT_POSIX_TESTUTIL_H_
#define QOR_PLATFORM_INTERRUPT_POSIX_TESTUTIL_H_

#include <signal.h>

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

}  // namespace qor::platform

#endif  // QOR_PLATFORM_INTERRUPT_POSIX_TESTUTIL_H_
