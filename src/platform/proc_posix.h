// What /proc tells of a process, for the POSIX side of the platform layer
// only (Linux). Reads the disk on the caller's thread; no state.
#ifndef QOR_PLATFORM_PROC_POSIX_H_
#define QOR_PLATFORM_PROC_POSIX_H_

#include <sys/types.h>

#include <string>

namespace qor::platform::proc {

// The whole of a small /proc file; false when it cannot be read.
bool read_file(const std::string& path, std::string* out);

struct Stat {
  char state = '?';  // 'T' or 't' when stopped, 'Z' a zombie, ...
  pid_t ppid = 0;
  unsigned long long start_ticks = 0;  // its start, in clock ticks after boot
};

// State, parent and start of `pid`, from /proc/<pid>/stat; false when it
// cannot be read.
bool read_stat(pid_t pid, Stat* out);

}  // namespace qor::platform::proc

#endif  // QOR_PLATFORM_PROC_POSIX_H_
