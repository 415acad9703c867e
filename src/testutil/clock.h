// A virtual clock for the tests of code that waits: it stands still until
// the code sleeps, and a sleep moves it on at once and is recorded, so a
// test asserts the exact waits without spending them.
//
// Not thread-safe: one thread sleeps on it at a time, and a test reads it
// once that thread is done (after a join, or on the sleeping thread itself).
#ifndef QOR_TESTUTIL_CLOCK_H_
#define QOR_TESTUTIL_CLOCK_H_

#include <chrono>
#include <functional>
#include <vector>

#include "platform/clock.h"

namespace qor::testutil {

class VirtualClock : public platform::Clock {
 public:
  TimePoint now() override { return now_; }
  void sleep_for(std::chrono::milliseconds d) override;

  // Runs on the sleeping thread after each sleep, with the clock already
  // moved on: what the test lets happen "meanwhile".
  std::function<void()> on_sleep;

  // Every sleep, in order, and their sum.
  const std::vector<std::chrono::milliseconds>& sleeps() const { return sleeps_; }
  std::chrono::milliseconds slept() const;

 private:
  // Not the clock's epoch: code under test may subtract from it.
  TimePoint now_{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_CLOCK_H_
