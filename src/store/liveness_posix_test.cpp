// Liveness and process-tree tests that rest on POSIX process semantics:
// zombies, process groups, /proc.
#include "store/liveness.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testutil/proc.h"
#include "testutil/wait.h"

namespace qor {
namespace {

// The state letter of a process in /proc, or '?' when it is gone.
char proc_state(pid_t pid) { return testutil::proc_stat(static_cast<uint64_t>(pid)).state; }

// Polls `cond` for up to 10 s.
template <class F>
bool eventually(F cond) {
  return testutil::eventually(cond, std::chrono::seconds(10));
}

TEST(Liveness, ZombieAndReapedChildAreNotAlive) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_TRUE(eventually([&] { return proc_state(child) == 'Z'; }));
  EXPECT_FALSE(liveness::process_alive(static_cast<uint32_t>(child)));
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(liveness::process_alive(static_cast<uint32_t>(child)));
}

// A child that starts a chain of `depth` descendants, sends all their ids
// through a pipe and sleeps.
std::vector<pid_t> start_tree(int depth) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t top = ::fork();
  if (top == 0) {
    ::close(fds[0]);
    for (int level = 0; level < depth; ++level) {
      const pid_t below = ::fork();
      if (below != 0) break;  // the parent stops descending
    }
    const pid_t me = ::getpid();
    (void)!::write(fds[1], &me, sizeof me);
    ::close(fds[1]);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  std::vector<pid_t> pids;
  pid_t p;
  while (pids.size() < static_cast<size_t>(depth) + 1 && ::read(fds[0], &p, sizeof p) == sizeof p) {
    pids.push_back(p);
  }
  ::close(fds[0]);
  return pids;
}

// Kills what is left of a tree when a check fails early: a paused survivor
// would hold the test's output open and CTest would wait for it.
struct TreeGuard {
  const std::vector<pid_t>& pids;
  ~TreeGuard() {
    for (pid_t p : pids) ::kill(p, SIGKILL);
  }
};

TEST(KillProcessTree, EndsParentChildrenAndGrandchildren) {
  const std::vector<pid_t> tree = start_tree(3);
  const TreeGuard guard{tree};
  ASSERT_EQ(tree.size(), 4u);
  const pid_t top = ::getpid();
  // The chain's head is our child; on a busy machine it may still be running
  // rather than asleep, so its state does not tell.
  pid_t child = 0;
  for (pid_t p : tree) {
    if (testutil::proc_stat(static_cast<uint64_t>(p)).ppid == top) child = p;
  }
  ASSERT_NE(child, 0);
  for (pid_t p : tree) ASSERT_TRUE(platform::process_alive(static_cast<uint64_t>(p)));

  ASSERT_TRUE(platform::kill_process_tree(static_cast<uint64_t>(child)).ok());
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  for (pid_t p : tree) {
    EXPECT_TRUE(eventually([&] { return !platform::process_alive(static_cast<uint64_t>(p)); }))
        << "process " << p << " survived";
  }
  EXPECT_TRUE(platform::process_alive(static_cast<uint64_t>(top)));
}

// A process may give itself a name holding a line break and ") ", which
// /proc prints raw: it is still seen as alive, as a member of a tree and as an
// ancestor.
constexpr char kOddName[] = "a\nb) Z 1";

int exit_code_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A child whose second thread runs `in_thread` and pauses; the id that
// `in_thread` gives back reaches the caller in `*told` (0 when none came).
template <class F>
pid_t child_with_thread(F in_thread, pid_t* told) {
  *told = 0;
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::thread([&] {
      const pid_t id = in_thread();
      (void)!::write(fds[1], &id, sizeof id);
      for (;;) ::pause();
    }).detach();
    for (;;) ::pause();
  }
  ::close(fds[1]);
  if (child > 0 && ::read(fds[0], told, sizeof *told) != static_cast<ssize_t>(sizeof *told)) {
    *told = 0;
  }
  ::close(fds[0]);
  return child;
}

// A child belongs to the thread that started it, not to its process's first
// thread: children started by any thread are part of the tree.
TEST(KillProcessTree, EndsChildrenStartedByAnyThread) {
  pid_t grandchild = 0;
  const pid_t child = child_with_thread(
      [] {
        const pid_t forked = ::fork();
        if (forked == 0) {
          for (;;) ::pause();
        }
        return forked;
      },
      &grandchild);
  ASSERT_GT(child, 0);
  const std::vector<pid_t> tree{child, grandchild};
  const TreeGuard guard{tree};
  ASSERT_GT(grandchild, 0);

  ASSERT_TRUE(platform::kill_process_tree(static_cast<uint64_t>(child)).ok());
  EXPECT_EQ(exit_code_of(child), 100 + SIGKILL);
  EXPECT_TRUE(eventually([&] {
    return !platform::process_alive(static_cast<uint64_t>(grandchild));
  })) << "the child of a second thread survived";
}

TEST(KillProcessTree, SeesProcessesWhoseNameHoldsALineBreak) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    if (::fork() == 0) {
      ::prctl(PR_SET_NAME, kOddName, 0, 0, 0);
      const pid_t me = ::getpid();
      (void)!::write(fds[1], &me, sizeof me);
      for (;;) ::pause();
    }
    for (;;) ::pause();
  }
  ::close(fds[1]);
  pid_t grandchild = 0;
  ASSERT_EQ(::read(fds[0], &grandchild, sizeof grandchild),
            static_cast<ssize_t>(sizeof grandchild));
  ::close(fds[0]);

  EXPECT_TRUE(platform::process_alive(static_cast<uint64_t>(grandchild)));
  ASSERT_TRUE(platform::kill_process_tree(static_cast<uint64_t>(child)).ok());
  EXPECT_EQ(exit_code_of(child), 100 + SIGKILL);
  const bool gone = eventually([&] {
    const char state = proc_state(grandchild);
    return state == '?' || state == 'Z';
  });
  EXPECT_TRUE(gone) << "the renamed grandchild survived";
  if (!gone) ::kill(grandchild, SIGKILL);

  // test -> outer -> renamed -> inner; inner asks to end outer's tree.
  const pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    const pid_t outer_self = ::getpid();
    const pid_t renamed = ::fork();
    if (renamed == 0) {
      ::prctl(PR_SET_NAME, kOddName, 0, 0, 0);
      const pid_t inner = ::fork();
      if (inner == 0) {
        auto r = platform::kill_process_tree(static_cast<uint64_t>(outer_self));
        ::_exit(!r.ok() && r.error().kind == IoKind::kPermissionDenied ? 0 : 1);
      }
      ::_exit(exit_code_of(inner));
    }
    ::_exit(exit_code_of(renamed));
  }
  EXPECT_EQ(exit_code_of(outer), 0) << "an ancestor above a renamed process was not protected";
}

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The kernel answers to the id of any thread as if it named the thread's
// process, and a signal sent to it reaches the whole process. A pid file
// holding such an id must not end a process, least of all the caller.
TEST(KillProcessTree, ThreadIdsNameNoProcess) {
  pid_t thread_id = 0;
  const pid_t child = child_with_thread(current_tid, &thread_id);
  ASSERT_GT(child, 0);
  ASSERT_GT(thread_id, 0);
  EXPECT_TRUE(platform::process_alive(static_cast<uint64_t>(child)));
  EXPECT_FALSE(platform::process_alive(static_cast<uint64_t>(thread_id)));
  auto r = platform::kill_process_tree(static_cast<uint64_t>(thread_id));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoKind::kNotFound) << r.error().message;
  EXPECT_TRUE(platform::process_alive(static_cast<uint64_t>(child)));
  ::kill(child, SIGKILL);
  EXPECT_EQ(exit_code_of(child), 100 + SIGKILL);

  // A thread of the calling process itself.
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    pid_t tid = 0;
    std::latch named{1}, done{1};
    std::thread t([&] {
      tid = current_tid();
      named.count_down();
      done.wait();
    });
    named.wait();
    auto own = platform::kill_process_tree(static_cast<uint64_t>(tid));
    done.count_down();
    t.join();
    ::_exit(!own.ok() && own.error().kind == IoKind::kNotFound ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(caller, &status, WUNTRACED), caller);
  if (WIFSTOPPED(status)) {
    ::kill(caller, SIGKILL);
    ::waitpid(caller, nullptr, 0);
    FAIL() << "the caller stopped itself";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(KillProcessTree, RefusesProtectedIds) {
  struct Case {
    uint64_t pid;
    IoKind kind;
  };
  const Case cases[] = {
      {0, IoKind::kInvalidData},
      {1, IoKind::kInvalidData},
      {uint64_t{INT_MAX} + 1, IoKind::kInvalidData},
      {UINT64_MAX, IoKind::kInvalidData},
      {uint64_t{UINT32_MAX}, IoKind::kInvalidData},
      {platform::current_pid(), IoKind::kPermissionDenied},
      {static_cast<uint64_t>(::getppid()), IoKind::kPermissionDenied},
  };
  for (const Case& c : cases) {
    auto r = platform::kill_process_tree(c.pid);
    ASSERT_FALSE(r.ok()) << c.pid;
    EXPECT_EQ(r.error().kind, c.kind) << c.pid << ": " << r.error().message;
  }
  EXPECT_TRUE(platform::process_alive(platform::current_pid()));
}

TEST(KillProcessTree, RefusesAnotherUsersProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    for (;;) ::pause();
  }
  ASSERT_TRUE(eventually([&] {
    std::ifstream f("/proc/" + std::to_string(child) + "/status");
    std::string line;
    while (std::getline(f, line)) {
      if (line.rfind("Uid:", 0) == 0) return line.find("65534") != std::string::npos;
    }
    return false;
  }));
  auto r = platform::kill_process_tree(static_cast<uint64_t>(child));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoKind::kPermissionDenied);
  EXPECT_TRUE(platform::process_alive(static_cast<uint64_t>(child)));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace qor
