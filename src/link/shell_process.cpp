/*
 * Implements the waits and kills that end a shell process, on top of the platform's tree kill, the
 * store's liveness probe and nudge, and a clock reached through Waits. grace_deadline does the
 * overflow-safe deadline arithmetic that wait_close_grace polls against.
 */
#include "link/shell_process.h"

#include "link/pidfile.h"
#include "platform/process.h"
#include "store/liveness.h"
#include "store/perch.h"

namespace qor::shellhost {

namespace fs = std::filesystem;

Waits Waits::real() {
  Waits w;
  w.clock = &platform::real_clock();
  w.alive = [](uint32_t pid) { return liveness::process_alive(pid); };
  w.nudge = [](uint32_t pid) { liveness::nudge_process(pid); };
  return w;
}

// No test for 0 is made here, because kill_process_tree skips 0 itself.
void kill_from_pid_file(const fs::path& shell_dir) {
  if (const std::optional<uint32_t> pid = link::read_pid_file(shell_dir / perch::kShellPidFile)) {
    kill_process_tree(*pid);
  }
}

void kill_process_tree(uint32_t pid) {
  if (pid == 0) return;
  (void)platform::kill_process_tree(pid);
}

// Example: with start 10 ms before the clock's last point, room / ticks_per_ms is 10, so a grace
// of 11 saturates to max while a grace of 9 ends 1 ms before it; the check divides rather than
// multiplies, so grace_ms * ticks_per_ms is never formed when it could overflow.
TimePoint grace_deadline(TimePoint start, uint64_t grace_ms) {
  // Unsigned arithmetic on the tick counts: the room left on the clock can
  // exceed the signed range when `start` lies before the clock's epoch.
  using Ticks = TimePoint::duration::rep;
  const auto ticks_per_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(1)).count());
  const auto start_ticks = static_cast<uint64_t>(start.time_since_epoch().count());
  const auto last_ticks = static_cast<uint64_t>(TimePoint::max().time_since_epoch().count());
  // A negative start wraps when cast, yet the unsigned subtraction still gives the true distance
  // to the last point, which fits in 64 bits.
  const uint64_t room = last_ticks - start_ticks;
  if (grace_ms > room / ticks_per_ms) return TimePoint::max();
  const uint64_t end_ticks = start_ticks + grace_ms * ticks_per_ms;
  return TimePoint(TimePoint::duration(static_cast<Ticks>(end_ticks)));
}

void wait_close_grace(uint32_t pid, uint64_t grace_ms, const Waits& waits) {
  const TimePoint deadline = grace_deadline(waits.clock->now(), grace_ms);
  while (waits.clock->now() < deadline && waits.alive(pid)) waits.clock->sleep_for(kPollInterval);
}

// No clock is read: the rounds alone bound the wait, at most 40 sleeps of 50 ms; each round nudges
// before it tests.
void wait_after_kill(uint32_t pid, const Waits& waits) {
  for (int round = 0; round < kAfterKillRounds; ++round) {
    waits.nudge(pid);
    if (!waits.alive(pid)) return;
    waits.clock->sleep_for(kPollInterval);
  }
}

}  // namespace qor::shellhost
