/*
 * Finds the process holding a flock on an open file: the file's device and inode are formatted the
 * way /proc/locks writes them, and the first FLOCK line with that key gives the pid.
 * /proc/<pid>/stat and /proc/<pid>/comm then add its start and name when they can be read. named
 * compares two such looks.
 */
#include "platform/lock_holder_posix.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/proc_posix.h"

namespace qor::platform::lock_holder {

// /proc/locks' lines read "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10952963 0
// EOF" (a waiter's "1: -> FLOCK ...").
std::optional<Seen> of_flock(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, type, mode, access, where;
    long long pid = 0;
    // A waiter's line has "->" where the type goes, so reading the pid meets "WRITE" and fails,
    // and the line is skipped.
    if (!(words >> number >> type >> mode >> access >> pid >> where)) continue;
    if (type != "FLOCK" || where != file) continue;
    Seen seen{pid, 0, "process " + std::to_string(pid)};
    std::string name;
    proc::Stat stat;
    // Any later failed read still returns this holder, with only what was read so far.
    if (!proc::read_stat(static_cast<pid_t>(pid), &stat)) return seen;
    seen.start_ticks = stat.start_ticks;
    if (!proc::read_file("/proc/" + std::to_string(pid) + "/comm", &name) || name.empty()) {
      return seen;
    }
    if (name.back() == '\n') name.pop_back();
    const bool stopped = stat.state == 'T' || stat.state == 't';
    seen.text += " (" + name + (stopped ? ", stopped)" : ")");
    return seen;
  }
  return std::nullopt;
}

std::string named(const std::optional<Seen>& first, const std::optional<Seen>& last) {
  if (!last) return "another";
  if (first && first->pid == last->pid && first->start_ticks == last->start_ticks) {
    return last->text;
  }
  return "changing holders";
}

}  // namespace qor::platform::lock_holder
