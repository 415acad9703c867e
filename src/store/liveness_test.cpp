#include "store/liveness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace qor {
namespace {

// The state letter of a process in /proc, or '?' when it is gone.
char proc_state(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return '?';
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Polls `cond` for up to 10 s; a bound for a wait, not a timing check.
template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

TEST(Liveness, ProbesProcessIds) {
  EXPECT_FALSE(liveness::process_alive(0));
  EXPECT_TRUE(liveness::process_alive(static_cast<uint32_t>(::getpid())));
  EXPECT_FALSE(liveness::process_alive(UINT32_MAX));
  EXPECT_FALSE(platform::process_alive(uint64_t{INT_MAX} + 1));
  EXPECT_FALSE(platform::process_alive(UINT64_MAX));
  liveness::nudge_process(static_cast<uint32_t>(::getpid()));
  EXPECT_TRUE(liveness::process_alive(static_cast<uint32_t>(::getpid())));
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
  while (pids.size() < static_cast<size_t>(depth + 1) && ::read(fds[0], &p, sizeof p) == sizeof p) {
    pids.push_back(p);
  }
  ::close(fds[0]);
  return pids;
}

TEST(KillProcessTree, EndsParentChildrenAndGrandchildren) {
  const std::vector<pid_t> tree = start_tree(3);
  ASSERT_EQ(tree.size(), 4u);
  const pid_t top = ::getpid();
  pid_t child = 0;
  for (pid_t p : tree) {
    std::ifstream f("/proc/" + std::to_string(p) + "/stat");
    std::string line;
    std::getline(f, line);
    if (line.find(") S " + std::to_string(top) + " ") != std::string::npos) child = p;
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
