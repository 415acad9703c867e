#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace qor::platform {
namespace {

struct ProcStat {
  char state = '?';
  pid_t ppid = 0;
};

// Reads state and parent from /proc/<pid>/stat. The command name sits in
// parentheses and may itself hold ") ", so the fields start after the last ')'.
bool read_stat(pid_t pid, ProcStat* out) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!f || !std::getline(f, line)) return false;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  long long ppid = 0;
  if (!(rest >> out->state >> ppid)) return false;
  out->ppid = static_cast<pid_t>(ppid);
  return true;
}

// The real and effective user ids of a process, from /proc/<pid>/status.
bool read_uids(pid_t pid, uid_t* real, uid_t* effective) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream in(line.substr(4));
      unsigned long r = 0, e = 0;
      if (!(in >> r >> e)) return false;
      *real = static_cast<uid_t>(r);
      *effective = static_cast<uid_t>(e);
      return true;
    }
  }
  return false;
}

std::set<pid_t> ancestors_of_self() {
  std::set<pid_t> out;
  pid_t p = ::getppid();
  while (p > 0 && out.insert(p).second) {
    ProcStat st;
    if (!read_stat(p, &st)) break;
    p = st.ppid;
  }
  return out;
}

// Every process id in /proc with its parent.
std::vector<std::pair<pid_t, pid_t>> all_processes() {
  std::vector<std::pair<pid_t, pid_t>> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long n = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || n <= 0 || n > INT_MAX) continue;
    ProcStat st;
    if (read_stat(static_cast<pid_t>(n), &st)) out.emplace_back(static_cast<pid_t>(n), st.ppid);
  }
  ::closedir(d);
  return out;
}

// Adds every descendant of the processes in `tree` to it.
void add_descendants(std::set<pid_t>& tree) {
  const auto procs = all_processes();
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, ppid] : procs) {
      if (tree.count(ppid) != 0 && tree.insert(pid).second) grew = true;
    }
  }
}

IoError refusal(IoKind kind, uint64_t pid, const char* why) {
  return IoError(kind, "refusing to kill process " + std::to_string(pid) + ": " + why);
}

}  // namespace

bool process_alive(uint64_t pid) {
  if (pid == 0 || pid > static_cast<uint64_t>(INT_MAX)) return false;
  const pid_t p = static_cast<pid_t>(pid);
  if (::kill(p, 0) != 0) return false;  // ESRCH, or EPERM: not ours to probe
  ProcStat st;
  if (!read_stat(p, &st)) return false;  // gone since the signal test
  return st.state != 'Z' && st.state != 'X';
}

IoResult<void> kill_process_tree(uint64_t pid) {
  if (pid <= 1) return err(refusal(IoKind::kInvalidData, pid, "not a process of ours"));
  if (pid > static_cast<uint64_t>(INT_MAX)) {
    return err(refusal(IoKind::kInvalidData, pid, "not a process id"));
  }
  const pid_t root = static_cast<pid_t>(pid);
  if (root == ::getpid()) return err(refusal(IoKind::kPermissionDenied, pid, "it is this process"));
  const std::set<pid_t> ancestors = ancestors_of_self();
  if (ancestors.count(root) != 0) {
    return err(refusal(IoKind::kPermissionDenied, pid, "it is an ancestor of this process"));
  }
  uid_t real = 0, effective = 0;
  if (!read_uids(root, &real, &effective)) {
    return err(IoError(IoKind::kNotFound, "no process " + std::to_string(pid), ESRCH));
  }
  const uid_t me = ::geteuid();
  if (real != me || effective != me) {
    return err(refusal(IoKind::kPermissionDenied, pid, "it belongs to another user"));
  }

  // Stop the tree first so that no member can start children we would miss;
  // repeat the scan until it finds no new member.
  std::set<pid_t> tree{root};
  std::set<pid_t> stopped;
  for (;;) {
    add_descendants(tree);
    bool fresh = false;
    for (pid_t p : tree) {
      if (p == ::getpid() || ancestors.count(p) != 0) continue;
      if (stopped.insert(p).second) {
        ::kill(p, SIGSTOP);
        fresh = true;
      }
    }
    if (!fresh) break;
  }
  int root_errno = 0;
  for (pid_t p : stopped) {
    if (::kill(p, SIGKILL) != 0 && p == root) root_errno = errno;
  }
  if (root_errno != 0 && root_errno != ESRCH) {
    return err(IoError::from_errno(root_errno, "kill process " + std::to_string(pid)));
  }
  return {};
}

uint64_t current_pid() { return static_cast<uint64_t>(::getpid()); }

}  // namespace qor::platform
