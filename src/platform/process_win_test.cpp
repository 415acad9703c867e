/*
 * Tests process_alive, kill_process and kill_process_tree on Windows. start_sleeper launches a
 * detached process through spawn_detached, and ends() polls process_alive for up to 10 seconds
 * until that process has gone. The tests check what counts as alive, that a kill ends a process or
 * its whole tree, and which error kind each refused id gets.
 */
#include "platform/process.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/child_win_testutil.h"
#include "platform/spawn.h"
#include "platform/win32.h"
#include "testutil/wait.h"
#include "testutil/wine.h"

namespace qor::platform {
namespace {

// A detached process that lives for about 30 seconds unless ended: this
// binary as the "wait" child alone, or cmd.exe with ping.exe as its child.
// (Under Wine a process left running holds the test's output open.)
uint32_t start_sleeper(bool with_child) {
  DetachedSpawn req;
  if (with_child) {
    req.program = "cmd.exe";
    req.args = {"/c", "ping -n 30 127.0.0.1 >NUL"};
  } else {
    req.program = testchild::self();
    req.env = std::vector<std::string>{std::string(testchild::kModeVar) + "=wait"};
  }
  auto pid = spawn_detached(req);
  EXPECT_TRUE(pid.ok()) << pid.error().message;
  // On a failed start it returns 0, which each caller rejects with ASSERT_NE before using it.
  return pid.ok() ? *pid : 0;
}

bool ends(uint32_t pid) {
  return testutil::eventually([&] { return !process_alive(pid); }, std::chrono::seconds(10));
}

TEST(ProcessWin, AliveMeansOpenedAndStillRunning) {
  EXPECT_FALSE(process_alive(0));
  EXPECT_TRUE(process_alive(current_pid()));
  EXPECT_FALSE(process_alive(0xFFFFFFFCull));
  // An id that does not fit in 32 bits is never reported alive; the kill cases expect kInvalidData
  // for it.
  EXPECT_FALSE(process_alive(1ull << 32));

  // An exited process that our handle still holds opens, but is not alive.
  auto done = win32::start_process("cmd.exe /c exit 3", CREATE_NO_WINDOW, nullptr, {});
  ASSERT_TRUE(done.ok()) << done.error().message;
  // The handle in `done` stays open through this check, so the id still names the exited process
  // and no other. process_alive must therefore tell "opened" apart from "running".
  ASSERT_EQ(::WaitForSingleObject(done->process.get(), 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(process_alive(done->pid));
}

TEST(ProcessWin, KillProcessEndsIt) {
  const uint32_t pid = start_sleeper(false);
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(process_alive(pid));
  auto killed = kill_process(pid);
  EXPECT_TRUE(killed.ok()) << killed.error().message;
  EXPECT_TRUE(ends(pid));
  // A second kill of the ended process must fail with kNotFound rather than succeed again.
  auto again = kill_process(pid);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, IoKind::kNotFound);
}

TEST(ProcessWin, KillProcessTreeEndsTheChildrenToo) {
  if (testutil::under_wine()) GTEST_SKIP() << "Wine's taskkill has no /T";
  const uint32_t pid = start_sleeper(true);
  ASSERT_NE(pid, 0u);
  uint32_t child = 0;
  // cmd.exe starts ping.exe only after it has started itself, so the child is polled for until it
  // is found, for up to 10 seconds.
  ASSERT_TRUE(testutil::eventually([&] { return (child = testchild::child_of(pid)) != 0; },
                                   std::chrono::seconds(10)));
  auto killed = kill_process_tree(pid);
  EXPECT_TRUE(killed.ok()) << killed.error().message;
  EXPECT_TRUE(ends(pid));
  EXPECT_TRUE(ends(child));
}

TEST(ProcessWin, KillRefusesWhatIsNotOurs) {
  const struct {
    uint64_t pid;
    IoKind kind;
  } cases[] = {
      {0, IoKind::kInvalidData},          {1, IoKind::kInvalidData},
      {1ull << 32, IoKind::kInvalidData}, {current_pid(), IoKind::kPermissionDenied},
      {0xFFFFFFFCull, IoKind::kNotFound},
  };
  for (const auto& c : cases) {
    // Each case goes through both kill functions, and both must reject it with the same kind.
    for (auto kill : {kill_process, kill_process_tree}) {
      auto r = kill(c.pid);
      ASSERT_FALSE(r.ok()) << c.pid;
      EXPECT_EQ(r.error().kind, c.kind) << c.pid << ": " << r.error().message;
    }
  }
  // The kPermissionDenied case for current_pid must have left the test process running.
  EXPECT_TRUE(process_alive(current_pid()));
}

}  // namespace
}  // namespace qor::platform
