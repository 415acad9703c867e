#include "platform/process.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/spawn.h"
#include "platform/win32.h"
#include "testutil/wait.h"
#include "testutil/wine.h"

namespace qor::platform {
namespace {

// A detached cmd.exe that lives for about 30 seconds unless ended.
uint32_t start_sleeper(const std::string& line = "ping -n 30 127.0.0.1 >NUL") {
  DetachedSpawn req;
  req.program = "cmd.exe";
  req.args = {"/c", line};
  auto pid = spawn_detached(req);
  EXPECT_TRUE(pid.ok()) << pid.error().message;
  return pid.ok() ? *pid : 0;
}

bool ends(uint32_t pid) {
  return testutil::eventually([&] { return !process_alive(pid); }, std::chrono::seconds(10));
}

TEST(ProcessWin, AliveMeansOpenedAndStillRunning) {
  EXPECT_FALSE(process_alive(0));
  EXPECT_TRUE(process_alive(current_pid()));
  EXPECT_FALSE(process_alive(0xFFFFFFFCull));
  EXPECT_FALSE(process_alive(1ull << 32));

  // An exited process that our handle still holds opens, but is not alive.
  auto done = win32::start_process("cmd.exe /c exit 3", CREATE_NO_WINDOW, nullptr, {});
  ASSERT_TRUE(done.ok()) << done.error().message;
  ASSERT_EQ(::WaitForSingleObject(done->process.get(), 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(process_alive(done->pid));
}

TEST(ProcessWin, KillProcessEndsIt) {
  const uint32_t pid = start_sleeper();
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(process_alive(pid));
  auto killed = kill_process(pid);
  EXPECT_TRUE(killed.ok()) << killed.error().message;
  EXPECT_TRUE(ends(pid));
  auto again = kill_process(pid);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, IoKind::kNotFound);
}

TEST(ProcessWin, KillProcessTreeEndsTheChildrenToo) {
  if (testutil::under_wine()) GTEST_SKIP() << "Wine's taskkill has no /T";
  // cmd.exe runs ping.exe as its child.
  const uint32_t pid = start_sleeper();
  ASSERT_NE(pid, 0u);
  auto killed = kill_process_tree(pid);
  EXPECT_TRUE(killed.ok()) << killed.error().message;
  EXPECT_TRUE(ends(pid));
}

TEST(ProcessWin, KillRefusesWhatIsNotOurs) {
  const struct {
    uint64_t pid;
    IoKind kind;
  } cases[] = {
      {0, IoKind::kInvalidData},
      {1, IoKind::kInvalidData},
      {1ull << 32, IoKind::kInvalidData},
      {current_pid(), IoKind::kPermissionDenied},
      {0xFFFFFFFCull, IoKind::kNotFound},
  };
  for (const auto& c : cases) {
    for (auto kill : {kill_process, kill_process_tree}) {
      auto r = kill(c.pid);
      ASSERT_FALSE(r.ok()) << c.pid;
      EXPECT_EQ(r.error().kind, c.kind) << c.pid << ": " << r.error().message;
    }
  }
  EXPECT_TRUE(process_alive(current_pid()));
}

}  // namespace
}  // namespace qor::platform
