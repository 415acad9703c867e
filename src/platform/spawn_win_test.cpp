#include "platform/spawn.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/child_win_testutil.h"
#include "platform/env.h"
#include "platform/process.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"
#include "testutil/wait.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

TEST(RunCapturedWin, ReturnsStatusAndBothOutputs) {
  auto run =
      run_captured("cmd.exe", {"/c", "echo", "out&", "echo", "err", "1>&2&", "exit", "/b", "3"});
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->out, "out\r\n");
  EXPECT_EQ(run->err, "err \r\n");
}

TEST(RunCapturedWin, DrainsBothStreamsTogether) {
  // Far more than a pipe holds, on standard error first: reading only
  // standard output until its end would deadlock here.
  auto run = run_captured(testchild::self(), {}, {testchild::job("flood")});
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out.size(), 200000u);
  EXPECT_EQ(run->err.size(), 300004u);
}

TEST(RunCapturedWin, StdinIsEmptyAndArgumentsArriveExactly) {
  auto in = run_captured(testchild::self(), {}, {testchild::job("stdin")});
  ASSERT_TRUE(in.ok()) << in.error().message;
  EXPECT_EQ(in->out, "read 0");

  const std::vector<std::string> args = {"a b",        "",       "\"q\"", "back\\",
                                         "tail\\ x\\", "%PATH%", "\t"};
  auto run = run_captured(testchild::self(), args, {testchild::job("args")});
  ASSERT_TRUE(run.ok()) << run.error().message;
  std::string want;
  for (const std::string& a : args) want += "[" + a + "]";
  EXPECT_EQ(run->out, want);
}

TEST(RunCapturedWin, SetsTheGivenVariablesOverTheInheritedOnes) {
  set_env("qor_spawn_test_set", "inherited");  // the same variable: names ignore case
  set_env("QOR_SPAWN_TEST_KEPT", "kept");
  auto run = run_captured(
      testchild::self(), {},
      {testchild::job("env"), {"QOR_SPAWN_TEST_SET", "given"}, {"QOR_SPAWN_TEST_NEW", "new"}});
  unset_env("QOR_SPAWN_TEST_SET");
  unset_env("QOR_SPAWN_TEST_KEPT");
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->out,
            "QOR_SPAWN_TEST_KEPT=kept\nQOR_SPAWN_TEST_NEW=new\nQOR_SPAWN_TEST_SET=given\n");
}

TEST(SpawnDetachedWin, ReturnsTheIdOfTheProgramWithItsEnvironment) {
  testutil::TempDir dir;
  const fs::path report = dir.path() / "report";
  for (DetachMode mode : {DetachMode::kBreakaway, DetachMode::kInJob}) {
    DetachedSpawn req;
    req.program = testchild::self();
    req.args = {"ignored arg"};
    req.mode = mode;
    req.env =
        std::vector<std::string>{std::string(testchild::kModeVar) + "=report",
                                 "QOR_TEST_REPORT=" + report.string(), "QOR_TEST_VALUE=only this"};
    auto pid = spawn_detached(req);
    ASSERT_TRUE(pid.ok()) << pid.error().message;
    ASSERT_TRUE(testutil::eventually([&] { return fs::exists(report); }, std::chrono::seconds(10)));
    EXPECT_EQ(testutil::read_file(report), std::to_string(*pid) + " only this");
    fs::remove(report);
  }
}

TEST(SpawnDetachedWin, MissingProgramIsAnErrorWithItsCode) {
  DetachedSpawn req;
  req.program = "C:\\nonexistent\\qor-daemon.exe";
  int code = -1;
  auto pid = spawn_detached(req, &code);
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(pid.error().kind, IoKind::kNotFound);
  EXPECT_TRUE(code == 2 || code == 3) << code;  // file or path not found
}

}  // namespace
}  // namespace qor::platform
