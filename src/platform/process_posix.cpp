#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/proc_posix.h"

namespace qor::platform {
namespace {

struct ProcStatus {
  pid_t tgid = 0;  // the process a thread id belongs to
  uid_t real = 0;
  uid_t effective = 0;
};

// The thread group and user ids of `pid`, from /proc/<pid>/status.
bool read_status(pid_t pid, ProcStatus* out) {
  std::string text;
  if (!proc::read_file("/proc/" + std::to_string(pid) + "/status", &text)) return false;
  std::istringstream f(text);
  std::string line;
  bool tgid = false;
  while (std::getline(f, line)) {
    if (line.rfind("Tgid:", 0) == 0) {
      std::istringstream in(line.substr(5));
      long long t = 0;
      if (!(in >> t)) return false;
      out->tgid = static_cast<pid_t>(t);
      tgid = true;
    } else if (line.rfind("Uid:", 0) == 0) {
      std::istringstream in(line.substr(4));
      unsigned long r = 0, e = 0;
      if (!(in >> r >> e)) return false;
      out->real = static_cast<uid_t>(r);
      out->effective = static_cast<uid_t>(e);
      return tgid;  // Tgid comes first
    }
  }
  return false;
}

// /proc and kill() also answer to the id of any thread, and a signal sent to
// one reaches its whole process: only a process's own id names a process.
bool is_process_id(pid_t pid) {
  ProcStatus st;
  return read_status(pid, &st) && st.tgid == pid;
}

std::set<pid_t> ancestors_of_self() {
  std::set<pid_t> out;
  pid_t p = ::getppid();
  while (p > 0 && out.insert(p).second) {
    proc::Stat st;
    if (!proc::read_stat(p, &st)) break;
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
    proc::Stat st;
    if (proc::read_stat(static_cast<pid_t>(n), &st))
      out.emplace_back(static_cast<pid_t>(n), st.ppid);
  }
  ::closedir(d);
  return out;
}

// Whether the kernel lists each thread's children (/proc/<pid>/task/<tid>/
// children); kernels built without it have no such file.
bool kernel_lists_children() {
  static const bool listed =
      ::access(("/proc/self/task/" + std::to_string(::getpid()) + "/children").c_str(), R_OK) == 0;
  return listed;
}

// The children of every thread of `pid`: a child belongs to the thread that
// started it. None when the process is gone.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task/";
  DIR* d = ::opendir(task_dir.c_str());
  if (d == nullptr) return out;
  std::string text;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (!proc::read_file(task_dir + e->d_name + "/children", &text)) continue;
    std::istringstream ids(text);
    long long child = 0;
    while (ids >> child) {
      if (child > 0 && child <= INT_MAX) out.push_back(static_cast<pid_t>(child));
    }
  }
  ::closedir(d);
  return out;
}

// Adds every descendant of the processes in `tree` to it: from the kernel's
// child lists, which cost a few reads per member, or else from a scan of
// every process.
void add_descendants(std::set<pid_t>& tree) {
  if (kernel_lists_children()) {
    std::vector<pid_t> todo(tree.begin(), tree.end());
    while (!todo.empty()) {
      const pid_t p = todo.back();
      todo.pop_back();
      for (pid_t child : children_of(p)) {
        if (tree.insert(child).second) todo.push_back(child);
      }
    }
    return;
  }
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
  proc::Stat st;
  if (!proc::read_stat(p, &st)) return false;  // gone since the signal test
  return st.state != 'Z' && st.state != 'X' && is_process_id(p);
}

namespace {

// The refusals that kill_process and kill_process_tree share; none when
// `pid` is a process of ours that we may end. `ancestors` are this process's.
std::optional<IoError> refuse_kill(uint64_t pid, const std::set<pid_t>& ancestors) {
  if (pid <= 1) return refusal(IoKind::kInvalidData, pid, "not a process of ours");
  if (pid > static_cast<uint64_t>(INT_MAX)) {
    return refusal(IoKind::kInvalidData, pid, "not a process id");
  }
  const pid_t p = static_cast<pid_t>(pid);
  if (p == ::getpid()) return refusal(IoKind::kPermissionDenied, pid, "it is this process");
  if (ancestors.count(p) != 0) {
    return refusal(IoKind::kPermissionDenied, pid, "it is an ancestor of this process");
  }
  ProcStatus status;
  if (!read_status(p, &status) || status.tgid != p) {
    return IoError(IoKind::kNotFound, "no process " + std::to_string(pid), ESRCH);
  }
  const uid_t me = ::geteuid();
  if (status.real != me || status.effective != me) {
    return refusal(IoKind::kPermissionDenied, pid, "it belongs to another user");
  }
  return std::nullopt;
}

}  // namespace

IoResult<void> kill_process(uint64_t pid) {
  if (auto refused = refuse_kill(pid, ancestors_of_self())) return err(std::move(*refused));
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH) {
    return err(IoError::from_errno(errno, "kill process " + std::to_string(pid)));
  }
  return {};
}

IoResult<void> kill_process_tree(uint64_t pid) {
  const std::set<pid_t> ancestors = ancestors_of_self();
  if (auto refused = refuse_kill(pid, ancestors)) return err(std::move(*refused));
  const pid_t root = static_cast<pid_t>(pid);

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
