/*
 * Tests the wait loops against FakeWaits, whose liveness answer receives the time slept so far and
 * whose calls are counted by name, and tests the pid-file kill against real sleeping processes.
 */
#include "link/shell_process.h"

#include <gtest/gtest.h>

#include <limits>

#include "link/break_link_testutil.h"
#include "testutil/files.h"
#include "testutil/wine.h"

namespace qor::shellhost {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testutil::FakeWaits;
using testutil::write_file;

// From last minus 10 ms, a grace of 11 saturates and a grace of 9 gives last minus 1 ms; from
// TimePoint::min, even the largest grace saturates instead of wrapping into the past.
TEST(ShellProcessWaits, GraceDeadlineSaturatesAtTheEndOfTheClock) {
  const TimePoint t{std::chrono::hours(5)};
  EXPECT_EQ(grace_deadline(t, 0), t);
  EXPECT_EQ(grace_deadline(t, 200), t + milliseconds(200));
  const TimePoint last = TimePoint::max();
  EXPECT_EQ(grace_deadline(t, std::numeric_limits<uint64_t>::max()), last);
  EXPECT_EQ(grace_deadline(last - milliseconds(10), 11), last);
  EXPECT_EQ(grace_deadline(last - milliseconds(10), 9), last - milliseconds(1));
  EXPECT_EQ(grace_deadline(TimePoint::min(), std::numeric_limits<uint64_t>::max()), last);
  EXPECT_EQ(grace_deadline(TimePoint::min(), 1), TimePoint::min() + milliseconds(1));
}

// Case 200/120: tests at 0, 50 and 100 find the process alive and each is followed by a sleep,
// then the test at 150 finds it gone, which gives 4 tests and 3 sleeps; case 30: a test at 0 and
// one sleep to 50, after which the deadline check stops before a second test.
TEST(ShellProcessWaits, CloseGraceTestsEvery50msUntilTheDeadlineOrTheEnd) {
  const struct {
    uint64_t grace_ms;
    int ends_after_ms;  // -1: never
    int want_tests;
    int want_sleeps;
  } cases[] = {
      {0, -1, 0, 0},     // no grace: no test at all
      {200, 120, 4, 3},  // ends at 120: found gone at the test at 150
      {200, -1, 4, 4},   // never ends: tests at 0, 50, 100, 150; the 200 check stops
      {30, -1, 1, 1},    // the last sleep may pass the deadline
      {200, 0, 1, 0},    // already gone at the first test
      {std::numeric_limits<uint64_t>::max(), 110, 4, 3},  // no overflow: waits for the end
  };
  for (const auto& c : cases) {
    FakeWaits fake;
    fake.alive = [&](uint32_t, milliseconds slept) {
      return c.ends_after_ms < 0 || slept < milliseconds(c.ends_after_ms);
    };
    wait_close_grace(4242, c.grace_ms, fake.waits());
    SCOPED_TRACE(c.grace_ms);
    EXPECT_EQ(fake.count("alive"), c.want_tests);
    EXPECT_EQ(fake.count("sleep 50"), c.want_sleeps);
    EXPECT_EQ(fake.count("nudge"), 0);
  }
}

// A process that never ends gets 40 nudges, tests and sleeps; one that is gone after 3 alive
// answers gets 4 tests and 3 sleeps, because no sleep follows the test that finds it gone.
TEST(ShellProcessWaits, AfterKillGivesUpAfter40Rounds) {
  const struct {
    int gone_after_tests;  // -1: never
    int want_tests;
    int want_sleeps;
  } cases[] = {{-1, 40, 40}, {0, 1, 0}, {3, 4, 3}};
  for (const auto& c : cases) {
    FakeWaits fake;
    int tests = 0;
    fake.alive = [&](uint32_t, milliseconds) {
      return c.gone_after_tests < 0 || tests++ < c.gone_after_tests;
    };
    wait_after_kill(4242, fake.waits());
    EXPECT_EQ(fake.count("alive"), c.want_tests);
    EXPECT_EQ(fake.count("nudge"), c.want_tests);
    EXPECT_EQ(fake.count("sleep 50"), c.want_sleeps);
    EXPECT_EQ(fake.count("now"), 0);
  }
}

// A bystander process shows that only the named tree is ended; the test is skipped where the
// platform cannot kill trees, and the pid is written with white space around it.
TEST(ShellProcess, KillFromPidFileEndsTheNamedTreeWithoutALivenessTest) {
  if (auto why = testutil::no_tree_kill()) GTEST_SKIP() << *why;
  testutil::TestHome home;
  const fs::path dir = home.add_shell("ferrin", "mock-shell-0");
  testutil::Sleeper shell;
  testutil::Sleeper bystander;
  write_file(dir / "shell.pid", " " + std::to_string(shell.pid()) + "\r\n");
  kill_from_pid_file(dir);
  EXPECT_TRUE(shell.ends());
  EXPECT_TRUE(bystander.alive());
  EXPECT_TRUE(fs::exists(dir / "shell.pid"));  // deleting it is the link break's job
  kill_process_tree(0);                        // nothing to end
}

}  // namespace
}  // namespace qor::shellhost
