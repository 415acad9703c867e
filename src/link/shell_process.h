// The waits and kills that end a shell's process: its process tree, the
// grace it is given to end by itself, and the wait after the kill. The link
// break and the relink end a shell's program with them.
//
// Everything runs on the caller's thread, takes no lock and starts no
// thread; reports nothing.
#ifndef QOR_LINK_SHELL_PROCESS_H_
#define QOR_LINK_SHELL_PROCESS_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/clock.h"

namespace qor::shellhost {

using TimePoint = platform::Clock::TimePoint;

// One liveness test or sleep of the waits below is this far apart.
inline constexpr std::chrono::milliseconds kPollInterval{50};
// Liveness tests (and sleeps) after the kill before giving up on a process.
inline constexpr int kAfterKillRounds = 40;

// The clock and liveness probe the waits use. real() uses the real clock
// and the store's probe; tests put fakes in their place.
struct Waits {
  platform::Clock* clock = nullptr;
  std::function<bool(uint32_t)> alive;
  std::function<void(uint32_t)> nudge;

  static Waits real();
};

// Reads shell.pid of `shell_dir` afresh and, when it holds a process id,
// ends that process tree. No liveness test; reports nothing.
void kill_from_pid_file(const std::filesystem::path& shell_dir);

// Ends process `pid` and its descendants and waits for that to be done.
// Does nothing for 0; every failure is ignored. The platform refuses ids
// that could harm anything but a process of ours: 1, ids above INT_MAX,
// this process and its ancestors, other users' processes.
void kill_process_tree(uint32_t pid);

// The close grace: while `pid` lives and the clock is before start + grace,
// sleep kPollInterval and test again. A grace of 0 returns at once without a
// test. The start is read from `waits.clock` on entry.
void wait_close_grace(uint32_t pid, uint64_t grace_ms, const Waits& waits);

// start + grace_ms, or the clock's last point when that lies beyond it.
TimePoint grace_deadline(TimePoint start, uint64_t grace_ms);

// After the kill: up to kAfterKillRounds rounds of nudge, liveness test and
// sleep, ending at the first test that finds the process gone.
void wait_after_kill(uint32_t pid, const Waits& waits);

}  // namespace qor::shellhost

#endif  // QOR_LINK_SHELL_PROCESS_H_
