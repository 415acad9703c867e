#include "platform/proc_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace qor::platform::proc {

// Plain reads: these files are read for every process of a tree, and a
// stream per file costs more than the reading.
bool read_file(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fd);
      return n == 0;
    }
  }
}

// The command name sits in parentheses and may itself hold ") " or a line
// break (a process names itself), so the whole file is read and the fields
// start after the last ')'.
bool read_stat(pid_t pid, Stat* out) {
  std::string line;
  if (!read_file("/proc/" + std::to_string(pid) + "/stat", &line)) return false;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  long long ppid = 0;
  if (!(rest >> out->state >> ppid)) return false;
  out->ppid = static_cast<pid_t>(ppid);
  // Fields 5 to 21 (process group to itrealvalue), then 22, the start time.
  std::string skipped;
  for (int field = 5; field <= 21; ++field) {
    if (!(rest >> skipped)) return false;
  }
  return static_cast<bool>(rest >> out->start_ticks);
}

}  // namespace qor::platform::proc
