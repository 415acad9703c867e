/*
 * Supplies real_clock(): one function-local SteadyClock, built on first call, that reads
 * std::chrono::steady_clock and sleeps the calling thread.
 */
#include "platform/clock.h"

#include <thread>

namespace qor::platform {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& real_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace qor::platform
