// The shell host's link break: everything that ends the link between the
// system and one hosted shell. While the shell's process lives it gets a
// signed close notice (queued in its spool and, for a shell that reads its
// commands on standard input, typed into its live session) and its close
// grace; then its process tree and its waker are ended, its link files
// deleted, its drive slot and tunnel cleared, and its record marked
// "offline" (an ephemeral shell is removed instead). A broken link leaves no
// drive frame behind.
//
// Everything runs on the caller's thread, takes no lock and starts no
// thread; break_link blocks for the delivery, the grace and the kills.
// Nothing is printed; errors are one line of text naming the failed step.
// Link tokens never appear in an error text.
#ifndef QOR_LINK_SHELLHOST_H_
#define QOR_LINK_SHELLHOST_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "manifest/shell.h"
#include "platform/clock.h"

namespace qor::shellhost {

using TimePoint = platform::Clock::TimePoint;

// One liveness test or sleep of the waits below is this far apart.
inline constexpr std::chrono::milliseconds kPollInterval{50};
// Liveness tests (and sleeps) after the kill before giving up on a process.
inline constexpr int kAfterKillRounds = 40;

// The clock and liveness probe the link break waits with. real() uses the
// real clock and the store's probe; tests put fakes in their place.
struct Waits {
  platform::Clock* clock = nullptr;
  std::function<bool(uint32_t)> alive;
  std::function<void(uint32_t)> nudge;

  static Waits real();
};

// Breaks the link of shell `shell_id` of `owner`; `base` is the owlery.
// `shell_table` is the adapter's `shell` table, or nothing when there is none (no
// close text, no grace, not ephemeral). Returns true when the record was
// marked "offline", false when an ephemeral shell was removed. Errors:
//   "ephemeral teardown: NotFound(\"id\")" (or Io(...)) when the ephemeral
//   shell's folder cannot be removed; "<id>: shell record unreadable at close";
//   "flip offline: <io error>"; and, before anything is touched,
//   "invalid shell name: <owner>/<id>" (both debug-quoted) for an owner or
//   shell id that cannot be a folder name.
// Every failure of the steps before the record (notice, delivery, kills,
// deletions, the drive and tunnel clears) is ignored.
Result<bool, std::string> break_link(const std::filesystem::path& base, const std::string& owner,
                                     const std::string& shell_id,
                                     const std::optional<manifest::Shell>& shell_table);
Result<bool, std::string> break_link(const std::filesystem::path& base, const std::string& owner,
                                     const std::string& shell_id,
                                     const std::optional<manifest::Shell>& shell_table,
                                     const Waits& waits);

// link.token of `shell_dir`, trimmed of white space; nothing when the file
// is missing, unreadable, not UTF-8 or holds only white space.
std::optional<std::string> read_link_token(const std::filesystem::path& shell_dir);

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

#endif  // QOR_LINK_SHELLHOST_H_
