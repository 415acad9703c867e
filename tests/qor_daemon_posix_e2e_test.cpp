// qor daemon run end to end on POSIX: SIGTERM stops it, it raises its
// descriptor limit, under sudo a drive starts it as the desktop user, and a
// drive whose connection a going hub closed unread starts it.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/seedmap_client.h"
#include "e2e_testutil.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "testutil/temp_dir.h"
#include "wire/endpoint.h"

namespace qor::e2e {
namespace {

TEST_F(DaemonRun, SigtermStopsItAndRemovesThePidFile) {
  IoResult<uint32_t> pid = start_daemon(home);
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  ASSERT_EQ(daemon_pid(home), *pid);
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGTERM), 0);
  EXPECT_TRUE(eventually([&] { return !platform::process_alive(*pid); }));
  EXPECT_FALSE(fs::exists(home.path() / "daemon.pid"));
  EXPECT_FALSE(seedmap::daemon_is_up(home.path()));
}

TEST_F(DaemonRun, RaisesItsDescriptorLimitToTheHardLimit) {
  rlimit ours{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
  if (ours.rlim_max < 2) GTEST_SKIP() << "no room below the hard descriptor limit";
  // The daemon inherits a soft limit below the hard one.
  rlimit low = ours;
  low.rlim_cur = std::min<rlim_t>(1024, ours.rlim_max - 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  IoResult<uint32_t> pid = start_daemon(home);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &ours), 0);
  ASSERT_TRUE(pid.ok()) << pid.error().message;

  rlimit theirs{};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(*pid), RLIMIT_NOFILE, nullptr, &theirs), 0);
  EXPECT_EQ(theirs.rlim_cur, ours.rlim_max);
  EXPECT_EQ(theirs.rlim_max, ours.rlim_max);
}

// Whether `uid` may run `exe`: every folder above it must let that user
// through.
bool runnable_by(uid_t uid, const fs::path& exe) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::access(exe.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A copy of the built qor in a temporary folder of its own that anyone may
// enter: the checkout may lie in a folder the desktop user cannot, and the
// daemon is started from the program that starts it.
class OpenQorCopy {
 public:
  OpenQorCopy() : exe_(dir_.path() / "qor") {
    fs::copy_file(QOR_EXE, exe_);
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::permissions(exe_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  const fs::path& exe() const { return exe_; }

 private:
  testutil::TempDir dir_{"qor-exe-"};
  fs::path exe_;
};

// Root under sudo: the daemon is started as the desktop user that SUDO_UID
// names, and root and that daemon accept each other.
TEST_F(DaemonRun, UnderSudoADriveStartsTheDaemonAsTheDesktopUserAndLands) {
  constexpr uid_t kDesktopUser = 65534;  // nobody
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a daemon as uid 65534";
  const OpenQorCopy qor;
  // Only a temporary folder that user cannot reach leaves it out.
  if (!runnable_by(kDesktopUser, qor.exe())) {
    GTEST_SKIP() << "uid 65534 cannot run " << qor.exe();
  }
  const std::optional<std::string> bound = bind_lookout();
  ASSERT_TRUE(bound);
  const std::string& token = *bound;
  ASSERT_FALSE(seedmap::daemon_is_up(home.path()));
  // The desktop user's daemon writes daemon.pid into the home folder.
  ASSERT_EQ(::chown(home.path().c_str(), kDesktopUser, kDesktopUser), 0);
  env.set("SUDO_UID", "65534");
  env.set("SUDO_GID", "65534");

  IoResult<platform::CapturedRun> drive = platform::run_captured(qor.exe().string(), kLookoutDrive);
  ASSERT_TRUE(drive.ok()) << drive.error().message;
  EXPECT_EQ(drive->exit_code, 0) << drive->err;
  EXPECT_EQ(drive->err, "");  // no diagnostic line at all
  const std::optional<uint32_t> pid = daemon_pid(home);
  ASSERT_TRUE(pid);
  struct stat st {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(*pid)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kDesktopUser);

  expect_lookout_drive_polled(token);
}

// A hub that closes a drive's connection without reading its frame whole
// (a daemon on its way out) did not take the frame: the drive starts a
// daemon, sends the frame once more, and it lands.
TEST_F(DaemonRun, ADriveThatTheHubClosedUnreadStartsTheDaemonAndLands) {
  const std::optional<std::string> bound = bind_lookout();
  ASSERT_TRUE(bound);
  const std::string& token = *bound;
  ASSERT_FALSE(seedmap::daemon_is_up(home.path()));
  const std::string drive_name = transport::drive_socket_name(home.path());
  auto listener = platform::bind_local(drive_name);
  ASSERT_TRUE(listener.ok()) << listener.error().message;
  std::atomic<bool> served{false};
  std::thread going([&served, l = std::move(listener).value()]() mutable {
    auto s = l.accept();
    served = true;
    l = platform::LocalListener();  // the name is free before the drive learns why
    if (!s.ok()) return;
    // Until the drive, all written, waits for the close; then closes unread.
    pollfd p{s->fd(), POLLRDHUP, 0};
    EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the drive never ended its request";
  });

  QorRun drive = run_qor(kLookoutDrive);
  if (!served) (void)platform::connect_local(drive_name, std::chrono::seconds(1));  // wakes it
  going.join();
  EXPECT_EQ(drive.status, 0) << drive.err;
  EXPECT_TRUE(seedmap::daemon_is_up(home.path()));
  expect_lookout_drive_polled(token);
}

}  // namespace
}  // namespace qor::e2e
