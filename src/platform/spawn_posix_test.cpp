#include "platform/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/interrupt_posix_testutil.h"
#include "platform/process.h"
#include "platform/spawn_posix.h"
#include "platform/token.h"
#include "testutil/child.h"
#include "testutil/files.h"
#include "testutil/proc.h"
#include "testutil/temp_dir.h"
#include "testutil/wait.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

// Descriptor number -> link target of a process.
std::map<int, std::string> open_fds(uint32_t pid) {
  std::map<int, std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    out[std::stoi(e.path().filename().string())] = fs::read_symlink(e.path(), ec).string();
  }
  return out;
}

// True when this process has no child left to reap, zombie or alive.
bool no_children() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

class DetachedStart : public ::testing::TestWithParam<DetachMode> {
 protected:
  void TearDown() override {
    if (pid_ > 0) ::kill(static_cast<pid_t>(pid_), SIGKILL);
  }
  uint32_t pid_ = 0;
};

TEST_P(DetachedStart, DaemonIsAloneOnDevNullAndLeavesNoZombie) {
  // A descriptor without close-on-exec that a careless start would leak.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);

  DetachedSpawn req;
  req.program = "/bin/sleep";
  req.args = {"30"};
  req.mode = GetParam();
  auto pid = spawn_detached(req);
  ::close(leaky);
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  pid_ = *pid;

  // The returned pid is the program itself, already exec'd.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe"),
            fs::canonical("/bin/sleep"));
  EXPECT_TRUE(no_children());
  const testutil::ProcStat s = testutil::proc_stat(pid_);
  EXPECT_NE(s.ppid, ::getpid());
  EXPECT_EQ(s.pgrp, static_cast<pid_t>(pid_));
  if (GetParam() == DetachMode::kBreakaway) {
    EXPECT_EQ(s.session, static_cast<pid_t>(pid_));
  } else {
    EXPECT_EQ(s.session, ::getsid(0));
  }
  // The program may open files of its own for a moment while it starts
  // (sleep reads its locale): wait for those to go. An inherited descriptor
  // would stay.
  const std::map<int, std::string> expected = {
      {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  std::map<int, std::string> fds;
  (void)testutil::eventually(
      [&] {
        fds = open_fds(pid_);
        return fds == expected;
      },
      std::chrono::seconds(2));
  EXPECT_EQ(fds, expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, DetachedStart,
                         ::testing::Values(DetachMode::kBreakaway, DetachMode::kInJob));

TEST(SpawnDetached, ExecFailureIsAnErrorAndLeavesNoZombie) {
  DetachedSpawn req;
  req.program = "/nonexistent/qor-daemon";
  int errnum = -1;
  auto pid = spawn_detached(req, &errnum);
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(errnum, ENOENT);
  EXPECT_EQ(pid.error().kind, IoKind::kNotFound);
  EXPECT_NE(pid.error().message.find("/nonexistent/qor-daemon"), std::string::npos);
  EXPECT_TRUE(no_children());
}

TEST(SpawnDetached, GivenEnvironmentAndArgumentsReachTheProgram) {
  testutil::TempDir dir;
  const fs::path out = dir.path() / "detached";
  DetachedSpawn req;
  req.program = "/bin/sh";
  // Arguments travel as a list: blanks, quotes and semicolons stay literal.
  req.args = {"-c", "printf '%s|' \"$QOR_X\" \"$1\" \"$2\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
              out.string(), "a b", "\"; echo no"};
  req.env = std::vector<std::string>{"QOR_X=only this", "PATH=/usr/bin:/bin"};
  auto pid = spawn_detached(req);
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  (void)testutil::eventually([&] { return fs::exists(out); }, std::chrono::seconds(5));
  EXPECT_EQ(testutil::read_file(out), "only this|a b|\"; echo no|");
}

TEST(SpawnDetached, SwitchesToTheGivenIdentity) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
  DetachedSpawn req;
  req.program = "/bin/sleep";
  req.args = {"30"};
  const Token nobody{65534, 65534, {65534}};
  auto pid = spawn_detached_as(req, &nobody, nullptr);
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  std::ifstream in("/proc/" + std::to_string(*pid) + "/status");
  std::string line, uid, gid, groups;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0) uid = line;
    if (line.rfind("Gid:", 0) == 0) gid = line;
    if (line.rfind("Groups:", 0) == 0) groups = line;
  }
  ::kill(static_cast<pid_t>(*pid), SIGKILL);
  EXPECT_EQ(uid, "Uid:\t65534\t65534\t65534\t65534");
  EXPECT_EQ(gid, "Gid:\t65534\t65534\t65534\t65534");
  while (!groups.empty() && groups.back() == ' ') groups.pop_back();
  EXPECT_EQ(groups, "Groups:\t65534");
}

TEST(RunCaptured, ReturnsStatusAndBothOutputs) {
  auto run = run_captured("sh", {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err");
  EXPECT_TRUE(no_children());
}

TEST(RunCaptured, DrainsBothStreamsTogether) {
  // Far more than a pipe holds, on standard error first: reading only
  // standard output until its end would deadlock here.
  auto run = run_captured(
      "sh", {"-c", "head -c 300000 /dev/zero >&2; head -c 200000 /dev/zero; echo done >&2"});
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out.size(), 200000u);
  EXPECT_EQ(run->err.size(), 300005u);
}

TEST(RunCaptured, StdinIsNullAndArgumentsAreLiteral) {
  auto run = run_captured(
      "sh", {"-c", "readlink /proc/self/fd/0; printf '[%s]' \"$@\"", "sh", "a b", "$HOME", "; ls"});
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->out, "/dev/null\n[a b][$HOME][; ls]");
}

TEST(RunCaptured, SetsTheGivenVariablesOverTheInheritedOnes) {
  set_env("QOR_SPAWN_TEST_SET", "inherited");
  set_env("QOR_SPAWN_TEST_KEPT", "kept");
  auto run = run_captured("sh", {"-c", "env | grep '^QOR_SPAWN_TEST_' | sort"},
                          {{"QOR_SPAWN_TEST_SET", "given"}, {"QOR_SPAWN_TEST_NEW", "new"}});
  unset_env("QOR_SPAWN_TEST_SET");
  unset_env("QOR_SPAWN_TEST_KEPT");
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->out,
            "QOR_SPAWN_TEST_KEPT=kept\nQOR_SPAWN_TEST_NEW=new\nQOR_SPAWN_TEST_SET=given\n");
}

TEST(RunCaptured, SignalDeathHasNoExitCode) {
  auto run = run_captured("sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_FALSE(run->exit_code.has_value());
}

// A run whose child has not exited at its bound (shortened here) ends the
// child with the process group it runs in, reaps it and fails; one whose
// child exited while what it started holds the outputs returns the child's
// result soon after. A signal every 50 ms must not start either wait again.
// Each child or grandchild outlives the bound in its own way, by far: a run
// that waited for it, or for the end of the output, would last as long as
// the signals come.
TEST(RunCaptured, ARunEndsAtItsBoundOrSoonAfterItsChild) {
  constexpr std::chrono::milliseconds kBound{500};
  static constexpr std::chrono::milliseconds kEvery{50};
  static constexpr std::chrono::milliseconds kSignalsFor{10000};
  struct Case {
    const char* what;
    const char* script;  // $0: where a grandchild's pid goes
    std::chrono::milliseconds within;
    std::optional<std::string> out;  // what a run that returns read; none: it times out
  };
  const Case cases[] = {
      {"the child runs on", "exec sleep 30", kBound, std::nullopt},
      {"the child runs on, and a grandchild with it", "sleep 30 & echo $! > \"$0\"; exec sleep 30",
       kBound, std::nullopt},
      {"the child closed its output and runs on", "exec sleep 30 >/dev/null 2>&1", kBound,
       std::nullopt},
      {"the child exits 0 while a grandchild holds its output",
       "sleep 12 & echo $! > \"$0\"; printf done", kToolRunWithin, "done"},
  };
  testutil::TempDir dir;
  const fs::path grandchild = dir.path() / "grandchild";
  InterruptingSignal signal;
  ASSERT_TRUE(signal.installed());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignalStorm storm(kEvery, kSignalsFor);
    auto run = run_captured("sh", {"-c", c.script, grandchild.string()}, {}, c.within);
    const bool ran_out = storm.stop();
    pid_t left = 0;
    if (std::ifstream(grandchild) >> left) {
      if (!c.out) {
        EXPECT_TRUE(testutil::eventually([&] { return !process_alive(left); }, kSignalsFor))
            << "the grandchild runs on";
      }
      ::kill(left, SIGKILL);
    }
    fs::remove(grandchild);

    EXPECT_FALSE(ran_out) << "the run lasted as long as the signals came";
    EXPECT_TRUE(no_children());
    if (c.out) {
      ASSERT_TRUE(run.ok()) << run.error().message;
      EXPECT_EQ(run->exit_code, 0);
      EXPECT_EQ(run->out, *c.out);
      continue;
    }
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind, IoKind::kTimedOut);
    EXPECT_EQ(run.error().message, "run sh: did not finish within 500 ms");
  }
}

// A runner of captured tools on two threads at once, each tool writing its
// pid to a file in the folder given and staying up for 30 s, as the runner
// does after them. It takes the stop signals as a program does by default,
// whatever its starter did.
TEST(RunCapturedChild, DISABLED_RunsTwoToolsAtOnce) {
  const std::vector<std::string> args = testutil::child_arguments();
  ASSERT_EQ(args.size(), 1u);
  for (int sig : {SIGINT, SIGTERM}) ::signal(sig, SIG_DFL);
  std::vector<std::thread> runs;
  for (const char* tool : {"tool-0", "tool-1"}) {
    const std::string pid_file = (fs::path(args[0]) / tool).string();
    runs.emplace_back([pid_file] {
      (void)run_captured(
          "sh", {"-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 30", pid_file});
    });
  }
  for (std::thread& t : runs) t.join();
  // A runner goes on with its work after its tools: only the signal ends it.
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

// The tools run in process groups of their own, out of reach of a Ctrl-C at
// the terminal and of their runner's end: a SIGINT or SIGTERM that reaches
// the runner is passed on to each tool's group, and the runner still ends
// by it as before. Without that the tools would sleep on for 30 s.
TEST(RunCaptured, StopSignalsOfTheRunnerReachItsToolsGroups) {
  constexpr std::chrono::seconds kStarted{10};  // two tools started under a loaded sanitizer build
  constexpr std::chrono::seconds kEnded{5};
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    testutil::TempDir dir;
    IoResult<uint32_t> runner =
        testutil::start_child_test("RunCapturedChild.DISABLED_RunsTwoToolsAtOnce", {dir.path()});
    ASSERT_TRUE(runner.ok()) << runner.error().message;
    const pid_t runner_pid = static_cast<pid_t>(*runner);
    pid_t tools[2] = {0, 0};
    const bool started = testutil::eventually(
        [&] {
          for (int i = 0; i < 2; ++i) {
            std::ifstream(dir.path() / ("tool-" + std::to_string(i))) >> tools[i];
          }
          return tools[0] > 0 && tools[1] > 0;
        },
        kStarted);
    if (started) {
      EXPECT_EQ(::kill(runner_pid, sig), 0);
      for (const pid_t tool : tools) {
        EXPECT_TRUE(testutil::eventually(
            [tool] {
              const char state = testutil::proc_stat(static_cast<uint64_t>(tool)).state;
              return state == '?' || state == 'Z';
            },
            kEnded))
            << "tool " << tool << " runs on after its runner was signalled";
      }
      EXPECT_TRUE(testutil::eventually(
          [runner_pid] {
            const char state = testutil::proc_stat(static_cast<uint64_t>(runner_pid)).state;
            return state == '?' || state == 'Z';
          },
          kEnded))
          << "the runner did not end by the signal";
    }
    for (const pid_t tool : tools) {
      if (tool > 0) ::kill(-tool, SIGKILL);
    }
    ::kill(runner_pid, SIGKILL);
    ASSERT_TRUE(started) << "the runner's tools did not start within " << kStarted.count() << " s";
  }
}

TEST(RunCaptured, MissingToolLeavesNoChild) {
  EXPECT_FALSE(run_captured("/nonexistent/tool", {"x"}).ok());
  EXPECT_TRUE(no_children());
}

}  // namespace
}  // namespace qor::platform
