#include "platform/spawn.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/child_win_testutil.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/win32.h"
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

// A run whose child has not exited at its bound (shortened here, yet long
// enough for Wine to start a child and a grandchild on a busy machine) ends
// the child and fails; one whose child exited while a grandchild holds the
// outputs returns the child's result soon after. Each child or grandchild
// outlives the bound in its own way, by far.
TEST(RunCapturedWin, ARunEndsAtItsBoundOrSoonAfterItsChild) {
  constexpr std::chrono::milliseconds kBound{5000};
  struct Case {
    const char* what;
    const char* job;
    std::chrono::milliseconds within;
    std::optional<std::string> out;  // what a run that returns read; none: it times out
  };
  const Case cases[] = {
      {"the child runs on", "wait", kBound, std::nullopt},
      {"the child closed its output and runs on", "quiet", kBound, std::nullopt},
      {"the child exits 0 while a grandchild holds its output", "hold", kToolRunWithin, "held"},
  };
  testutil::TempDir dir;
  const fs::path report = dir.path() / "grandchild";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    auto run =
        run_captured(testchild::self(), {},
                     {testchild::job(c.job), {"QOR_TEST_REPORT", report.string()}}, c.within);
    const auto took = std::chrono::steady_clock::now() - start;
    if (fs::exists(report)) {
      // Under Wine a process left running holds the test's output open.
      win32::Handle left(::OpenProcess(
          PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(testutil::read_file(report)))));
      if (left.valid()) ::TerminateProcess(left.get(), 1);
      fs::remove(report);
    }
    // The grandchild waits 30 s: a run that waited for it or for the end of
    // its output, not for the child and its bound, took that long.
    EXPECT_LT(took, std::chrono::seconds(20))
        << "the run waited past its bound or its child's exit";
    if (c.out) {
      ASSERT_TRUE(run.ok()) << run.error().message;
      EXPECT_EQ(run->exit_code, 0);
      EXPECT_EQ(run->out, *c.out);
      continue;
    }
    EXPECT_EQ(testchild::child_of(::GetCurrentProcessId()), 0u) << "the child runs on";
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind, IoKind::kTimedOut);
    EXPECT_EQ(run.error().message, "run " + testchild::self() + ": did not finish within 5 s");
  }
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
