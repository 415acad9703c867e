/*
 * Computes the wait left until a steady-clock deadline, rounded up and kept at zero or more. It
 * also gives that wait as an int for poll-style time-outs and a short text for a bound.
 */
#include "common/deadline.h"

#include <algorithm>
#include <climits>

namespace qor {

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

int millis_left(std::chrono::steady_clock::time_point deadline) {
  return static_cast<int>(std::min<int64_t>(time_left(deadline).count(), INT_MAX));
}

bool past(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::steady_clock::now() >= deadline;
}

std::string duration_text(std::chrono::milliseconds d) {
  // Seconds are used only for whole seconds from 1000 up: 1500 gives "1500 ms" and 0 gives "0 ms".
  if (d.count() >= 1000 && d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace qor
