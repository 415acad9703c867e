/*
 * Each sleep moves the virtual time forward, is recorded in order, and then runs on_sleep.
 */
#include "testutil/clock.h"

#include <numeric>

namespace qor::testutil {

void VirtualClock::sleep_for(std::chrono::milliseconds d) {
  now_ += d;
  sleeps_.push_back(d);
  if (on_sleep) on_sleep();
}

std::chrono::milliseconds VirtualClock::slept() const {
  return std::accumulate(sleeps_.begin(), sleeps_.end(), std::chrono::milliseconds(0));
}

}  // namespace qor::testutil
