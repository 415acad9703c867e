#include "common/deadline.h"

#include <climits>

#include <gtest/gtest.h>

namespace qor {
namespace {

using std::chrono::milliseconds;

TEST(Deadline, TimeLeftRoundsUpAndStopsAtZero) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(time_left(now - milliseconds(5)), milliseconds(0));
  EXPECT_TRUE(past(now - milliseconds(5)));
  // A deadline a fraction of a millisecond away still gets a whole one.
  EXPECT_GE(time_left(std::chrono::steady_clock::now() + std::chrono::microseconds(300)),
            milliseconds(1));
  EXPECT_FALSE(past(std::chrono::steady_clock::now() + std::chrono::hours(1)));
  // A time-out in an int's milliseconds ends before 25 days.
  EXPECT_EQ(millis_left(now + std::chrono::hours(25 * 24)), INT_MAX);
  EXPECT_EQ(millis_left(now - milliseconds(5)), 0);
}

TEST(Deadline, DurationTextInSecondsOnlyWhenWhole) {
  const struct {
    long long ms;
    const char* text;
  } rows[] = {{0, "0 ms"}, {250, "250 ms"}, {1000, "1 s"}, {1500, "1500 ms"}, {20000, "20 s"}};
  for (const auto& r : rows) EXPECT_EQ(duration_text(milliseconds(r.ms)), r.text) << r.ms;
}

}  // namespace
}  // namespace qor
