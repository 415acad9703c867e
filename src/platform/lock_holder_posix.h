// Who holds a folder's lock, for the time-out of platform::FolderLock on
// POSIX (Linux: /proc/locks and /proc/<pid>). Reads the disk on the
// caller's thread; no state.
#ifndef QOR_PLATFORM_LOCK_HOLDER_POSIX_H_
#define QOR_PLATFORM_LOCK_HOLDER_POSIX_H_

#include <optional>
#include <string>

namespace qor::platform::lock_holder {

// One holder as seen at one look: the process, and enough to tell it from
// a later process given the same id.
struct Seen {
  long long pid = 0;
  unsigned long long start_ticks = 0;  // when it started, in clock ticks after boot
  std::string text;                    // "process 1234 (qor)", "..., stopped)"
};

// The holder of the flock on the file open as `fd`; nothing when the system
// does not tell (or nobody holds it any more).
std::optional<Seen> of_flock(int fd);

// How the time-out names the holder, from the looks at the first try and at
// the last: the holder's text only when one process held the lock at both
// (a row of short holders must not read as one that is stuck); "changing
// holders" when another, or nobody that could be seen, held it at the first
// try; "another" when the last look saw nobody.
std::string named(const std::optional<Seen>& first, const std::optional<Seen>& last);

}  // namespace qor::platform::lock_holder

#endif  // QOR_PLATFORM_LOCK_HOLDER_POSIX_H_
