// qor end to end with a standard output that takes nothing: a full device
// (/dev/full) or a pipe whose reader is gone. Every command that has a
// result to print fails with exit 1 and one OUTPUT_FAILED line naming the
// system's error, instead of exiting 0 with the result lost; and the
// ignored SIGPIPE that this needs does not reach the programs qor starts.
// POSIX only: Windows has no full device, and starting qor there with a
// broken pipe for its output would need process code of this test's own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_testutil.h"
#include "hub/in_process_daemon_testutil.h"
#include "testutil/files.h"
#include "testutil/mock_manifest.h"

namespace qor::e2e {
namespace {

using Args = std::vector<std::string>;

enum class Sink { kFullDevice, kClosedPipe };

const char* sink_name(Sink sink) {
  return sink == Sink::kFullDevice ? " > /dev/full" : " > closed pipe";
}

// A descriptor for qor's standard output that refuses every write.
int open_sink(Sink sink) {
  if (sink == Sink::kFullDevice) return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return -1;
  ::close(p[0]);
  return p[1];
}

// Runs the built qor with standard output on `sink` and standard error
// captured. A run that has not ended after 30 s is killed and fails the test.
QorRun run_qor_into(Sink sink, const Args& args) {
  const int out_fd = open_sink(sink);
  int err_pipe[2] = {-1, -1};
  if (out_fd < 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot make qor's streams: " << std::generic_category().message(errno);
    return {};
  }
  std::vector<std::string> words = {QOR_EXE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
        ::dup2(err_pipe[1], 2) < 0) {
      ::_exit(126);
    }
    ::execv(QOR_EXE, argv.data());
    ::_exit(127);
  }
  ::close(out_fd);
  ::close(err_pipe[1]);
  QorRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{err_pipe[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ADD_FAILURE() << "qor did not end within 30 s; killed";
      ::kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.err.append(buf, static_cast<size_t>(n));
  }
  ::close(err_pipe[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

class BrokenOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> token = home_.bind_lookout();
    ASSERT_TRUE(token);
    token_ = *token;
  }
  Args poll() const {
    return {"api", "--adapter", "mock-shell", "drive-poll", "mock-shell-0", "--link", token_};
  }
  void drive() {
    QorRun d =
        run_qor({"shell", "drive", "Lookout", "--type", "stick", "x=1", "--owner", "ferrin"});
    ASSERT_EQ(d.status, 0) << d.err;
  }

  Home home_;
  testutil::InProcessDaemon daemon_{home_.path()};
  std::string token_;
};

TEST_F(BrokenOutput, ACommandWhoseResultCannotBeWrittenFails) {
  struct Case {
    const char* what;
    Args args;
    bool frame_waits = false;  // a drive fills the slot first
  };
  for (Sink sink : {Sink::kFullDevice, Sink::kClosedPipe}) {
    const std::string reason =
        std::generic_category().message(sink == Sink::kFullDevice ? ENOSPC : EPIPE);
    const std::string alias = sink == Sink::kFullDevice ? "Full" : "Closed";
    const std::vector<Case> cases = {
        {"help", {"--help"}},
        {"help of a command", {"shell", "spawn", "--help"}},
        {"spawn (the new shell's id)",
         {"shell", "spawn", "mock-shell", "--alias", alias, "--owner", "ferrin"}},
        {"drive-poll (the frame)", poll(), true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + sink_name(sink));
      if (c.frame_waits) drive();
      QorRun run = run_qor_into(sink, c.args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "OUTPUT_FAILED: write standard output: " + reason + "\n");
    }
  }
  // The frames were taken all the same: the slot is empty, as the README says.
  QorRun after = run_qor(poll());
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, "");
}

TEST_F(BrokenOutput, ACommandWithNothingToPrintStillSucceeds) {
  // Nothing was lost: an empty poll, a drive and a bind print nothing.
  const std::vector<Args> quiet = {
      poll(),
      {"shell", "drive", "Lookout", "--type", "stick", "x=1", "--owner", "ferrin"},
      {"api", "--adapter", "mock-shell", "bind-shell", "--link", token_},
  };
  for (Sink sink : {Sink::kFullDevice, Sink::kClosedPipe}) {
    for (const Args& args : quiet) {
      SCOPED_TRACE(args[1] + sink_name(sink));
      QorRun run = run_qor_into(sink, args);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
    }
    ASSERT_EQ(run_qor(poll()).out, "<EVENT type=\"drive\" kind=\"stick\">x=1</EVENT>");
  }
}

// qor ignores SIGPIPE for its own output; the shell program it starts must
// not inherit that.
TEST(ShellProgram, StartsWithSigpipeAtItsDefault) {
  Home home;
  const fs::path probe = home.path() / "probe.sh";
  const fs::path seen = home.path() / "sigign";
  testutil::write_file(probe, "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > " + seen.string() +
                                  ".part && mv " + seen.string() + ".part " + seen.string() + "\n");
  fs::permissions(probe, fs::perms::owner_all);
  home.install_adapter("probe", testutil::shell_manifest("probe", probe.string() + " {id}"));
  QorRun spawned = run_qor({"shell", "spawn", "probe", "--alias", "P", "--owner", "ferrin"});
  ASSERT_EQ(spawned.status, 0) << spawned.err;
  ASSERT_TRUE(eventually([&] { return fs::exists(seen); })) << "the probe never wrote";
  const std::string line = testutil::read_file(seen);
  const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

}  // namespace
}  // namespace qor::e2e
