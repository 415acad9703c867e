// The one seam for time that waits: every documented wait and retry (the
// daemon start's probes, the link break's grace and after-kill checks, the
// atomic rename backoff, the journal switch retry) reads the monotonic clock
// and sleeps through a Clock, so that tests can run them on a virtual one
// and see each sleep.
//
// real_clock() is std::chrono::steady_clock and the calling thread's sleep;
// it is safe from any thread and lives for the whole process. Callers borrow
// a Clock; whoever passes one keeps it alive while it is in use.
#ifndef QOR_PLATFORM_CLOCK_H_
#define QOR_PLATFORM_CLOCK_H_

#include <chrono>

namespace qor::platform {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // The current point of the monotonic clock.
  virtual TimePoint now() = 0;
  // Blocks the calling thread for `d`.
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

Clock& real_clock();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_CLOCK_H_
