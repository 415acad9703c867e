#include "platform/spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>

#include "common/deadline.h"
#include "platform/env.h"
#include "platform/signal_forward_posix.h"
#include "platform/spawn_posix.h"

namespace qor::platform {
namespace {

// A NULL-terminated array of C strings that points into `owner`.
std::vector<char*> c_strings(std::vector<std::string>& owner) {
  std::vector<char*> out;
  out.reserve(owner.size() + 1);
  for (std::string& s : owner) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The process environment as NAME=VALUE entries, copied under the
// environment's lock so that no exec reads `environ` while it changes.
std::vector<std::string> environment_entries() {
  std::vector<std::string> out;
  for (auto& [name, value] : env_vars()) out.push_back(name + "=" + value);
  return out;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// --- detached start -------------------------------------------------------
//
// The caller forks a short-lived middle child, which forks the daemon and
// exits at once; the caller reaps the middle child, and the daemon, now an
// orphan, belongs to init. Both children report through one close-on-exec
// pipe, with fixed-size messages that a pipe writes atomically.

enum Tag : int32_t {
  kDaemonPid = 1,    // middle child: the daemon's pid
  kForkFailed = 2,   // middle child: errno of the second fork
  kSetupFailed = 3,  // daemon: errno of a step before the exec
  kExecFailed = 4,   // daemon: errno of the exec
};

struct Report {
  int32_t tag;
  int32_t value;
};

void send_report(int fd, int32_t tag, int32_t value) {
  const Report r{tag, value};
  while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
  }
}

// Everything the daemon side needs, prepared before the fork so that the
// children only make async-signal-safe calls.
struct Prepared {
  const char* program;
  std::vector<char*> argv;
  std::vector<char*> envp;
  DetachMode mode;
  bool switch_user;
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  int max_fd;  // for closing descriptors where close_range is missing
};

void close_from(unsigned first, unsigned last, int max_fd) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  const unsigned end = last < static_cast<unsigned>(max_fd) ? last : static_cast<unsigned>(max_fd);
  for (unsigned fd = first; fd <= end; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void become_daemon(const Prepared& p, int report_fd) {
  auto fail = [report_fd](int32_t tag) {
    send_report(report_fd, tag, errno);
    ::_exit(127);
  };
  // Keep the report pipe clear of the standard stream numbers.
  if (report_fd < 3) {
    const int moved = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) fail(kSetupFailed);
    report_fd = moved;
  }
  if (p.mode == DetachMode::kBreakaway) {
    if (::setsid() < 0) fail(kSetupFailed);
  } else {
    if (::setpgid(0, 0) < 0) fail(kSetupFailed);
  }
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) fail(kSetupFailed);
  for (int fd = 0; fd < 3; ++fd) {
    if (null_fd != fd && ::dup2(null_fd, fd) < 0) fail(kSetupFailed);
  }
  if (null_fd > 2) ::close(null_fd);
  close_from(3, static_cast<unsigned>(report_fd) - 1, p.max_fd);
  close_from(static_cast<unsigned>(report_fd) + 1, UINT_MAX, p.max_fd);

  sigset_t none;
  sigemptyset(&none);
  // The child has one thread, whose mask is the one exec keeps.
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // qor ignores SIGPIPE for its own output; what it starts gets the default.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);

  if (p.switch_user) {
    if (::setgroups(p.groups.size(), p.groups.data()) < 0) fail(kSetupFailed);
    if (::setgid(p.gid) < 0) fail(kSetupFailed);
    if (::setuid(p.uid) < 0) fail(kSetupFailed);
  }
  ::execve(p.program, p.argv.data(), p.envp.data());
  fail(kExecFailed);
  ::_exit(127);  // not reached
}

// --- captured run ---------------------------------------------------------

// The longest pause between two looks for the child's exit while its outputs
// stay open and quiet, and once they have ended. A child usually ends right
// after its outputs do, and is then seen at the first look or the next, 1 ms
// later; the pauses grow to this only for one that runs on.
constexpr std::chrono::milliseconds kReapStepMax{50};

// Reaps `pid` into `status` if it has exited: 1 when reaped, 0 when it runs
// on, -1 with errno set when it cannot be waited for. Its group stops being
// forwarded to first, while the exited child still holds its id.
int reap_if_exited(pid_t pid, int* status, ForwardedGroup& forwarded) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return -1;
  if (info.si_pid != pid) return 0;
  forwarded.release();
  while (::waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return 1;
}

// Reaps `pid` into `status` once it has exited; false when it still runs at
// `deadline`. POSIX has no wait for a child with a time limit, hence the
// looks at growing intervals.
IoResult<bool> reap_by(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status,
                       ForwardedGroup& forwarded, const std::string& what) {
  std::chrono::milliseconds step{1};
  for (;;) {
    const int r = reap_if_exited(pid, status, forwarded);
    if (r == 1) return true;
    if (r < 0 && errno != EINTR) return err(IoError::from_errno(errno, what));
    if (r == 0) {
      if (past(deadline)) return false;
      std::this_thread::sleep_for(std::min(step, time_left(deadline)));
      step = std::min(step * 2, kReapStepMax);
    }
  }
}

// Kills the child's process group (the child and whatever it started that
// stayed in it; the child too, should it have left the group) and reaps the
// child. Only for a child not reaped yet, whose id still names it and its
// group.
void end_child(pid_t pid, ForwardedGroup& forwarded, const std::string& what) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  (void)reap_by(pid, std::chrono::steady_clock::now() + kKilledExitWithin, &status, forwarded,
                what);
}

IoError timed_out(const std::string& what, std::chrono::milliseconds within) {
  return IoError(IoKind::kTimedOut, what + ": did not finish within " + duration_text(within));
}

}  // namespace

IoResult<uint32_t> spawn_detached(const DetachedSpawn& req, int* errnum) {
  return spawn_detached_as(req, nullptr, errnum);
}

IoResult<uint32_t> spawn_detached_as(const DetachedSpawn& req, const Identity* identity,
                                     int* errnum) {
  if (errnum != nullptr) *errnum = 0;
  const std::string what = "start " + req.program;

  std::vector<std::string> argv_owner;
  argv_owner.push_back(req.program);
  argv_owner.insert(argv_owner.end(), req.args.begin(), req.args.end());
  std::vector<std::string> env_owner = req.env ? *req.env : environment_entries();

  Prepared p;
  p.program = req.program.c_str();
  p.argv = c_strings(argv_owner);
  p.envp = c_strings(env_owner);
  p.mode = req.mode;
  p.switch_user = identity != nullptr;
  p.uid = p.switch_user ? static_cast<uid_t>(identity->uid) : 0;
  p.gid = p.switch_user ? static_cast<gid_t>(identity->gid) : 0;
  if (p.switch_user) {
    for (uint32_t g : identity->groups) p.groups.push_back(static_cast<gid_t>(g));
  }
  struct rlimit rl {};
  p.max_fd =
      (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536)
          ? static_cast<int>(rl.rlim_cur)
          : 65536;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) {
    const int e = errno;
    if (errnum != nullptr) *errnum = e;
    return err(IoError::from_errno(e, what));
  }
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int e = errno;
    close_fd(fds[0]);
    close_fd(fds[1]);
    if (errnum != nullptr) *errnum = e;
    return err(IoError::from_errno(e, what));
  }
  if (middle == 0) {
    ::close(fds[0]);
    const pid_t daemon = ::fork();
    if (daemon < 0) {
      send_report(fds[1], kForkFailed, errno);
      ::_exit(1);
    }
    if (daemon == 0) become_daemon(p, fds[1]);
    send_report(fds[1], kDaemonPid, static_cast<int32_t>(daemon));
    ::_exit(0);
  }

  ::close(fds[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // Read until both children have let go of the pipe: the middle child by
  // exiting, the daemon by its exec (close-on-exec) or its exit.
  std::string bytes;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);

  int32_t pid = 0;
  int32_t failure = 0;
  bool failed = false;
  for (size_t i = 0; i + sizeof(Report) <= bytes.size(); i += sizeof(Report)) {
    Report r;
    std::memcpy(&r, bytes.data() + i, sizeof r);
    if (r.tag == kDaemonPid) {
      pid = r.value;
    } else {
      failed = true;
      failure = r.value;
    }
  }
  if (failed) {
    if (errnum != nullptr) *errnum = failure;
    return err(IoError::from_errno(failure, what));
  }
  if (pid <= 0) {
    return err(IoError(IoKind::kOther, what + ": the start reported no process id"));
  }
  return static_cast<uint32_t>(pid);
}

IoResult<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::pair<std::string, std::string>>& env_set,
                                   std::chrono::milliseconds within) {
  const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + within;
  const std::string what = "run " + program;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) < 0 || ::pipe2(err_pipe, O_CLOEXEC) < 0) {
    const int e = errno;
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close_fd(fd);
    return err(IoError::from_errno(e, what));
  }

  std::vector<std::string> argv_owner;
  argv_owner.push_back(program);
  argv_owner.insert(argv_owner.end(), args.begin(), args.end());
  std::vector<std::string> env_owner;
  for (auto& [name, value] : env_vars()) {
    bool replaced = false;
    for (const auto& set : env_set) replaced = replaced || set.first == name;
    if (!replaced) env_owner.push_back(name + "=" + value);
  }
  for (const auto& [name, value] : env_set) env_owner.push_back(name + "=" + value);
  std::vector<char*> argv = c_strings(argv_owner);
  std::vector<char*> envp = c_strings(env_owner);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A process group of its own, so that the bound ends what it started too.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return err(IoError::from_errno(rc, what));
  }

  // From here until it is reaped, a SIGINT or SIGTERM that reaches this
  // process reaches the child's group too.
  ForwardedGroup forwarded(pid);

  // Drain both pipes together so that a child filling one of them never
  // blocks while we wait on the other, and look for the child's exit
  // meanwhile: once it has exited, the drain goes on for at most
  // kDrainAfterExitWithin. Neither a child that keeps writing nor signals
  // that interrupt the poll move the deadlines.
  CapturedRun run;
  pollfd pfds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  char buf[4096];
  int status = 0;
  bool reaped = false;
  std::chrono::steady_clock::time_point drain_until = deadline;
  std::chrono::milliseconds step{1};
  std::optional<IoError> failed;
  while (open_count > 0) {
    if (!reaped) {
      const int r = reap_if_exited(pid, &status, forwarded);
      if (r == 1) {
        reaped = true;
        drain_until = std::min(deadline, std::chrono::steady_clock::now() + kDrainAfterExitWithin);
      } else if (r < 0 && errno != EINTR) {
        // Reaped elsewhere: its id may name another process by now.
        const IoError e = IoError::from_errno(errno, what);
        forwarded.release();
        for (const pollfd& p : pfds) close_fd(p.fd);
        return err(e);
      }
    }
    if (past(drain_until)) break;
    const auto until =
        reaped ? drain_until : std::min(deadline, std::chrono::steady_clock::now() + step);
    const int n = ::poll(pfds, 2, millis_left(until));
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = IoError::from_errno(errno, "read the output of " + program);
      break;
    }
    if (n == 0) {
      step = std::min(step * 2, kReapStepMax);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (pfds[i].fd < 0 || pfds[i].revents == 0) continue;
      const ssize_t got = ::read(pfds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(pfds[i].fd);
        pfds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (const pollfd& p : pfds) close_fd(p.fd);
  if (failed) {
    if (!reaped) end_child(pid, forwarded, what);
    return err(std::move(*failed));
  }
  if (!reaped) {
    // The outputs ended first, or the bound passed.
    IoResult<bool> r = reap_by(pid, deadline, &status, forwarded, what);
    if (!r) return err(std::move(r).error());
    if (!*r) {
      end_child(pid, forwarded, what);
      return err(timed_out(what, within));
    }
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

IoResult<std::string> current_exe_path() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return err(IoError::from_errno(errno, "current executable"));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace qor::platform
