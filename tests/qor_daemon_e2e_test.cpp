// qor daemon run end to end: it answers pings on the seed socket, keeps
// daemon.pid while it serves, and goes with a seed "stop" or SIGTERM; it
// raises its descriptor limit; and a drive that finds no hub starts it and
// lands, under sudo too.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "e2e_testutil.h"
#include "hub/seedmap.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "store/perch.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/mock_manifest.h"
#include "testutil/wait.h"
#include "wire/endpoint.h"

namespace qor::e2e {
namespace {

using testutil::read_file;
using testutil::shell_manifest;

// Polls `cond` every 25 ms for up to 5 s.
template <class F>
bool eventually(F cond) {
  return testutil::eventually(cond, std::chrono::seconds(5), std::chrono::milliseconds(25));
}

std::optional<uint32_t> daemon_pid(const Home& home) {
  // Silent when there is none: a test that never started the daemon asks too.
  IoResult<std::string> text = platform::read_file(home.path() / "daemon.pid");
  if (!text.ok() || text->empty()) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(*text));
}

// Stops a daemon of the current home, if one answers, and waits for it to go.
void stop_daemon(const Home& home) {
  const std::optional<uint32_t> pid = daemon_pid(home);
  if (!seedmap::daemon_is_up()) return;
  IoResult<void> stopped = seedmap::send_stop(transport::seed_socket_name());
  EXPECT_TRUE(stopped.ok()) << stopped.error().message;
  if (pid) {
    EXPECT_TRUE(eventually([&] { return !platform::process_alive(*pid); }));
  }
}

// Starts "qor daemon run --detached" and waits until it answers; its pid.
IoResult<uint32_t> start_daemon() {
  platform::DetachedSpawn req;
  req.program = QOR_EXE;
  req.args = {"daemon", "run", "--detached"};
  IoResult<uint32_t> pid = platform::spawn_detached(req);
  if (pid.ok() && !eventually([] { return seedmap::daemon_is_up(); })) {
    return err(IoError(IoKind::kTimedOut, "the daemon did not come up"));
  }
  return pid;
}

class DaemonRun : public ::testing::Test {
 protected:
  // A daemon left by a failed check must not outlive the test. `env` is
  // still in force here: a test that set SUDO_UID reaches its daemon.
  void TearDown() override { stop_daemon(home); }
  Home home;
  testutil::ScopedEnv env;
};

TEST_F(DaemonRun, ServesPingsKeepsPidFileAndStopsOnRequest) {
  ASSERT_FALSE(seedmap::daemon_is_up());
  IoResult<uint32_t> pid = start_daemon();
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  EXPECT_EQ(daemon_pid(home), *pid);

  // A second daemon on the same home folder refuses and leaves the first be.
  QorRun second = run_qor({"daemon", "run"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err.rfind("DAEMON_RUNNING: ", 0), 0u) << second.err;
  EXPECT_EQ(line_count(second.err), 1u);
  EXPECT_EQ(daemon_pid(home), *pid);
  EXPECT_TRUE(seedmap::daemon_is_up());

  ASSERT_TRUE(seedmap::send_stop(transport::seed_socket_name()).ok());
  EXPECT_TRUE(eventually([&] { return !platform::process_alive(*pid); }));
  EXPECT_FALSE(fs::exists(home.path() / "daemon.pid"));
  EXPECT_FALSE(seedmap::daemon_is_up());
}

TEST_F(DaemonRun, ADriveThatFindsNoHubStartsTheDaemonAndLands) {
  home.install_adapter("mock-shell", shell_manifest("mock-shell", "true {link_token} {id}"));
  ASSERT_EQ(
      run_qor({"shell", "spawn", "mock-shell", "--alias", "Lookout", "--owner", "ferrin"}).status,
      0);
  const std::string token = read_file(home.shell_dir("ferrin", "mock-shell-0") / "link.token");
  ASSERT_EQ(run_qor({"api", "--adapter", "mock-shell", "bind-shell", "--link", token}).status, 0);
  ASSERT_FALSE(seedmap::daemon_is_up());

  QorRun drive =
      run_qor({"shell", "drive", "Lookout", "--type", "stick", "x=0.9", "--owner", "ferrin"});
  EXPECT_EQ(drive.status, 0) << drive.err;
  EXPECT_TRUE(seedmap::daemon_is_up());
  QorRun poll =
      run_qor({"api", "--adapter", "mock-shell", "drive-poll", "mock-shell-0", "--link", token});
  EXPECT_EQ(poll.status, 0) << poll.err;
  EXPECT_EQ(poll.out, "<EVENT type=\"drive\" kind=\"stick\">x=0.9</EVENT>");
  EXPECT_EQ((drive.out + drive.err + poll.out + poll.err).find(token), std::string::npos);

  ASSERT_TRUE(daemon_pid(home));
  stop_daemon(home);
  EXPECT_FALSE(fs::exists(home.path() / "daemon.pid"));
}

TEST_F(DaemonRun, SigtermStopsItAndRemovesThePidFile) {
  IoResult<uint32_t> pid = start_daemon();
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  ASSERT_EQ(daemon_pid(home), *pid);
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGTERM), 0);
  EXPECT_TRUE(eventually([&] { return !platform::process_alive(*pid); }));
  EXPECT_FALSE(fs::exists(home.path() / "daemon.pid"));
  EXPECT_FALSE(seedmap::daemon_is_up());
}

TEST_F(DaemonRun, RaisesItsDescriptorLimitToTheHardLimit) {
  rlimit ours{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
  if (ours.rlim_max < 2) GTEST_SKIP() << "no room below the hard descriptor limit";
  // The daemon inherits a soft limit below the hard one.
  rlimit low = ours;
  low.rlim_cur = std::min<rlim_t>(1024, ours.rlim_max - 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  IoResult<uint32_t> pid = start_daemon();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &ours), 0);
  ASSERT_TRUE(pid.ok()) << pid.error().message;

  rlimit theirs{};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(*pid), RLIMIT_NOFILE, nullptr, &theirs), 0);
  EXPECT_EQ(theirs.rlim_cur, ours.rlim_max);
  EXPECT_EQ(theirs.rlim_max, ours.rlim_max);
}

// Whether `uid` may run the built qor: every folder above it must let that
// user through.
bool runnable_by(uid_t uid) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::access(QOR_EXE, X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Root under sudo: the daemon is started as the desktop user that SUDO_UID
// names, and root and that daemon accept each other.
TEST_F(DaemonRun, UnderSudoADriveStartsTheDaemonAsTheDesktopUserAndLands) {
  constexpr uid_t kDesktopUser = 65534;  // nobody
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a daemon as uid 65534";
  if (!runnable_by(kDesktopUser)) GTEST_SKIP() << "uid 65534 cannot run " << QOR_EXE;
  home.install_adapter("mock-shell", shell_manifest("mock-shell", "true {link_token} {id}"));
  ASSERT_EQ(
      run_qor({"shell", "spawn", "mock-shell", "--alias", "Lookout", "--owner", "ferrin"}).status,
      0);
  const std::string token = read_file(home.shell_dir("ferrin", "mock-shell-0") / "link.token");
  ASSERT_EQ(run_qor({"api", "--adapter", "mock-shell", "bind-shell", "--link", token}).status, 0);
  ASSERT_FALSE(seedmap::daemon_is_up());
  // The desktop user's daemon writes daemon.pid into the home folder.
  ASSERT_EQ(::chown(home.path().c_str(), kDesktopUser, kDesktopUser), 0);
  env.set("SUDO_UID", "65534");
  env.set("SUDO_GID", "65534");

  QorRun drive =
      run_qor({"shell", "drive", "Lookout", "--type", "stick", "x=0.9", "--owner", "ferrin"});
  EXPECT_EQ(drive.status, 0) << drive.err;
  EXPECT_EQ(drive.err, "");  // no diagnostic line at all
  const std::optional<uint32_t> pid = daemon_pid(home);
  ASSERT_TRUE(pid);
  struct stat st {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(*pid)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kDesktopUser);

  QorRun poll =
      run_qor({"api", "--adapter", "mock-shell", "drive-poll", "mock-shell-0", "--link", token});
  EXPECT_EQ(poll.status, 0) << poll.err;
  EXPECT_EQ(poll.out, "<EVENT type=\"drive\" kind=\"stick\">x=0.9</EVENT>");
}

}  // namespace
}  // namespace qor::e2e
