// Drive-channel scenario tests that run it against fake qor programs, shell
// scripts run by /bin/sh, and end POSIX processes.
// The scenario's failure roads, run against small fake qor executables (shell
// scripts) that each break one promise of the real one.
#include "scenario/drive/drive_channel.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/process.h"
#include "scenario/drive/runner.h"
#include "scenario/failure.h"
#include "scenario/harness.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"
#include "testutil/temp_home.h"
#include "testutil/wait.h"
#include "wire/endpoint.h"
#include "wire/transport.h"

namespace qor::scenario {
namespace {

namespace fs = std::filesystem;

// Makes the script executable by its owner only (mode 0700), so the scenario can start it directly
// as its qor program; a failed chmod aborts this helper and the test goes on with a script it
// cannot run.
void write_script(const fs::path& path, std::string_view text) {
  testutil::write_file(path, text);
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
}

// What the fake does for each command; shell snippets run by /bin/sh. $SHELL_DIR
// is the shell folder of mock-shell-0.
struct FakeQor {
  // The defaults pass every step they reach: spawn parks the token tok-1 but writes no info.json,
  // so the shell stays offline; drive prints the drop diagnostic on stderr and exits 0; poll
  // prints nothing; every other command succeeds. Each case overrides one field, leaving the rest
  // of the fake passing.
  std::string spawn = "mkdir -p \"$SHELL_DIR\" && printf 'tok-1\\n' > \"$SHELL_DIR/link.token\"";
  std::string drive = "echo 'DRIVE_DROPPED: shell mock-shell-0 is not online' >&2";
  std::string poll = ":";
  std::string other = "exit 0";
};

class DriveChannelTest : public ::testing::Test {
 protected:
  // The script dispatches on "$1/$2/$4": "shell spawn …" and "shell drive …" match on their first
  // two words, while "api --adapter mock-shell drive-poll …" matches on its fourth. bind-shell,
  // relink and the rest fall to the catch-all. Each call rewrites the same path, so a new fake
  // replaces the previous one.
  fs::path write_fake(const FakeQor& f) {
    fs::path exe = tools_.path() / "qor";
    write_script(exe,
                 "#!/bin/sh\n"
                 "SHELL_DIR=\"$QOR_HOME/owlery/ferrin/shells/mock-shell-0\"\n"
                 "case \"$1/$2/$4\" in\n"
                 "  shell/spawn/*) " +
                     f.spawn +
                     " ;;\n"
                     "  shell/drive/*) " +
                     f.drive +
                     " ;;\n"
                     "  api/--adapter/drive-poll) " +
                     f.poll +
                     " ;;\n"
                     "  *) " +
                     f.other +
                     " ;;\n"
                     "esac\n");
    return exe;
  }

  // Instead of ending anything, the end_process callback records each pid under mu_, the same lock
  // that guards the reads of ended_. on_command stays empty.
  DriveChannelSetup setup_for(const fs::path& exe) {
    return {exe, [this](uint32_t pid) {
              std::lock_guard<std::mutex> lock(mu_);
              ended_.push_back(pid);
            }};
  }

  // Runs the scenario and gives its failure text ("" for a pass).
  std::string failure_of(const DriveChannelSetup& setup) {
    // Only ScenarioFailure is turned into text; any other exception leaves the scenario and fails
    // the test.
    try {
      run_drive_channel(setup);
      return "";
    } catch (const ScenarioFailure& e) {
      return e.what();
    }
  }

  // The scenario leaves QOR_HOME set for the rest of the process, so the variable must still be
  // present while the folder it names must be gone. ended_ must be empty because only a pass ends
  // the daemon.
  void expect_cleaned_up_without_ending_anything() {
    const auto home = platform::get_env("QOR_HOME");
    ASSERT_TRUE(home.has_value());
    EXPECT_FALSE(fs::exists(*home)) << *home;
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_TRUE(ended_.empty());
  }

  testutil::TempDir tools_{"qor-fake-qor-"};
  std::mutex mu_;
  std::vector<uint32_t> ended_;
};

TEST_F(DriveChannelTest, EachBrokenPromiseFailsItsStep) {
  // Each fake breaks one promise and must produce exactly this failure text. For example, "spawn
  // refused" writes the byte \377 to stderr and exits 3, and the text carries that stderr decoded,
  // with the invalid byte shown as U+FFFD. In "drop on stdout" the diagnostic never reaches
  // stderr, so nothing follows the colon. In "poll prints a line feed", echo with no arguments
  // prints a single "\n", which appears after the colon.
  const struct {
    const char* name;
    FakeQor fake;
    std::string text;
  } cases[] = {
      {"spawn refused",
       {.spawn = "printf 'no \\377 shells\\n' >&2; exit 3"},
       "spawn: no \xEF\xBF\xBD shells\n"},
      {"spawn leaves no token", {.spawn = ":"}, "a link token is parked"},
      {"spawn binds at once",
       {.spawn = "mkdir -p \"$SHELL_DIR\" && printf tok > \"$SHELL_DIR/link.token\" && "
                 "printf '{\"type\":\"Shell\",\"owner\":\"ferrin\",\"adapter_name\":"
                 "\"mock-shell\",\"status\":\"online\"}' > \"$SHELL_DIR/info.json\""},
       "the noop binary never binds \xE2\x80\x94 perch starts offline"},
      {"offline drive fails", {.drive = "exit 1"}, "an offline drive is a defined drop (exit 0)"},
      {"drop on stdout", {.drive = "echo DRIVE_DROPPED"}, "offline drive diagnoses a drop: "},
      {"drop diagnosed otherwise",
       {.drive = "echo 'dropped \\377' >&2"},
       "offline drive diagnoses a drop: dropped \xEF\xBF\xBD\n"},
      {"poll prints a line feed", {.poll = "echo"}, "an offline drive populated no slot: \n"},
      {"bind refused",
       {.other = "echo 'BIND: no such token' >&2; exit 1"},
       "bind-shell: BIND: no such token\n"},
  };
  // All cases share one fixture, and therefore one tools_ folder. The cleanup check runs after
  // every case, because each failure road has to delete its own home folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of(setup_for(write_fake(c.fake))), c.text);
    expect_cleaned_up_without_ending_anything();
  }
}

TEST_F(DriveChannelTest, AMissingExecutableFailsTheFirstCommand) {
  // The first command cannot be started, so the failure comes from run_captured's error road with
  // its "run qor: " prefix; rfind at position 0 checks only that prefix.
  const std::string text = failure_of(setup_for(tools_.path() / "no-such-qor"));
  EXPECT_EQ(text.rfind("run qor: ", 0), 0u) << text;
  expect_cleaned_up_without_ending_anything();
}

TEST_F(DriveChannelTest, AFailedSpawnFailsTheHarnessRunWithItsDecodedError) {
  const DriveChannelSetup setup =
      setup_for(write_fake({.spawn = "printf 'spawn says \\377' >&2; exit 2"}));
  std::FILE* report = std::tmpfile();
  ASSERT_NE(report, nullptr);
  // Both report descriptors point at the same temporary file, so the verdict line, the decoded
  // error and the captured output section land there in order. Status 101 marks a failed scenario.
  // The stderr line written from a second thread has to appear in the scenario's output section.
  const int status = run_harness(
      {{"drive_channel_slot_through_the_real_socket",
        [&] {
          // A diagnostic from another thread, as a connection thread writes one.
          std::thread([] { std::fprintf(stderr, "NOTE: from another thread\n"); }).join();
          run_drive_channel(setup);
        }}},
      {}, "drive-channel-scenario", {::fileno(report), ::fileno(report)});
  std::string text(8192, '\0');
  // pread reads from offset 0 whatever the stream's position after the harness wrote, up to 8192
  // bytes. A read error (-1) is clamped to 0, which leaves the text empty.
  text.resize(static_cast<size_t>(
      std::max<ssize_t>(0, ::pread(::fileno(report), text.data(), text.size(), 0))));
  std::fclose(report);
  EXPECT_EQ(status, 101);
  EXPECT_NE(text.find("scenario drive_channel_slot_through_the_real_socket ... FAILED\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("spawn: spawn says \xEF\xBF\xBD\n"), std::string::npos) << text;
  EXPECT_NE(text.find("---- drive_channel_slot_through_the_real_socket output ----\n"
                      "NOTE: from another thread\n"),
            std::string::npos)
      << text;
  expect_cleaned_up_without_ending_anything();
}

TEST_F(DriveChannelTest, ACommandPastItsLimitFailsAndKeepsRunning) {
  const fs::path pid_file = tools_.path() / "sleeper.pid";
  // Because of exec, the pid that sh writes as $$ becomes the sleep process itself, so the file
  // names the child that outlives the 300 ms limit.
  const Command sleeper{"/bin/sh", {"-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 30"}};
  std::string text;
  try {
    // run_captured stops waiting after 300 ms and fails, but the 30-second sleep keeps running,
    // because the timeout kills nothing.
    run_captured(sleeper, std::chrono::milliseconds(300));
  } catch (const ScenarioFailure& e) {
    text = e.what();
  }
  EXPECT_EQ(text.rfind("captured qor call must complete: ", 0), 0u) << text;

  // The child was left alone; end it here so that the test leaves nothing.
  uint32_t pid = 0;
  (void)testutil::eventually(
      [&] {
        // The file may not exist yet, or may be empty, when the scenario fails; pid then stays 0
        // and the read is tried again, for up to five seconds.
        std::ifstream(pid_file) >> pid;
        return pid != 0;
      },
      std::chrono::seconds(5));
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(platform::process_alive(pid));
  // The test ends the child itself, so no sleeping process outlives it.
  EXPECT_TRUE(platform::kill_process_tree(pid).ok());
}

TEST_F(DriveChannelTest, CapturedRunKeepsBothOutputsAndTheExitCode) {
  const CommandResult r =
      run_captured({"/bin/sh", {"-c", "printf 'out \\377'; printf err >&2; exit 7", "ignored-arg"}},
                   kCommandLimit);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.out, "out \xff");
  EXPECT_EQ(decoded(r.out), "out \xEF\xBF\xBD");
  EXPECT_EQ(r.err, "err");
}

TEST_F(DriveChannelTest, CapturedRunEndsOnlyWhenBothOutputsHaveEnded) {
  // The child exits at once; what it left behind still holds its output.
  const CommandResult r = run_captured(
      {"/bin/sh", {"-c", "(sleep 0.3; printf late; printf late2 >&2) & exit 0"}}, kCommandLimit);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "late");
  EXPECT_EQ(r.err, "late2");
}

TEST_F(DriveChannelTest, RunCliSetsTheContextsHomeForTheChild) {
  const fs::path exe = tools_.path() / "print-home";
  // grep -c counts the QOR_HOME= lines of the child's environment: 1 means the context's home
  // replaced the inherited one instead of being added beside it. "$*" joins the arguments with
  // spaces, so "a b" and "c" print as "a b c".
  write_script(exe, "#!/bin/sh\nenv | grep -c '^QOR_HOME='\nprintf '%s|%s' \"$QOR_HOME\" \"$*\"\n");
  testutil::ScopedEnv env;
  env.set("QOR_HOME", "/somewhere/else");
  const CommandResult r = run_cli({exe, "/the/scenario/home"}, {"a b", "c"});
  EXPECT_EQ(r.out, "1\n/the/scenario/home|a b c");
}

// Reaps pid and returns the signal that ended it, 0 for a normal exit, or -1 when waitpid fails.
int exit_signal_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// daemon.pid names one process: that one ends, what it started does not.
TEST(EndDaemonProcess, EndsThatProcessAlone) {
  // The pipe carries the grandchild's pid from the forked "daemon" back to the test. Both forked
  // processes pause until a signal ends them, and the (void)! discards write's result.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t daemon = ::fork();
  ASSERT_GE(daemon, 0);
  if (daemon == 0) {
    ::close(fds[0]);
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) ::pause();
    }
    (void)!::write(fds[1], &child, sizeof child);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  pid_t child = 0;
  ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(fds[0]);

  end_daemon_process(static_cast<uint32_t>(daemon));
  // The daemon must die of SIGKILL while its own child stays alive; the test then ends that child
  // itself.
  EXPECT_EQ(exit_signal_of(daemon), SIGKILL);
  EXPECT_TRUE(platform::process_alive(static_cast<uint64_t>(child)));
  ::kill(child, SIGKILL);

  // Ids that name no process of ours to end, this one included, do nothing.
  for (uint32_t pid : {0u, 1u, static_cast<uint32_t>(::getpid())}) end_daemon_process(pid);
}

// With the build's own qor behind a wrapper that also leaves a daemon.pid,
// the scenario passes and only then ends the process that file names.
TEST_F(DriveChannelTest, APassEndsTheProcessNamedInDaemonPid) {
  const fs::path wrapper = tools_.path() / "qor-wrapper";
  // On "shell relink" the wrapper writes " 4242\n" to daemon.pid, so the scenario's parse has to
  // trim white space at both ends. It then execs the build's real qor, named by QOR_EXE_PATH. A
  // pass must call end_process exactly once, with 4242.
  write_script(wrapper,
               "#!/bin/sh\n"
               "[ \"$1/$2\" = shell/relink ] && printf ' 4242\\n' > \"$QOR_HOME/daemon.pid\"\n"
               "exec '" QOR_EXE_PATH "' \"$@\"\n");
  EXPECT_EQ(failure_of(setup_for(wrapper)), "");
  const auto home = platform::get_env("QOR_HOME");
  ASSERT_TRUE(home.has_value());
  EXPECT_FALSE(fs::exists(*home));
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(ended_, std::vector<uint32_t>{4242});
}

}  // namespace
}  // namespace qor::scenario
