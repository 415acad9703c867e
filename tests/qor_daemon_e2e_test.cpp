// qor daemon run end to end: it answers pings on the seed socket, keeps
// daemon.pid while it serves and goes with a seed "stop"; a second daemon is
// refused; and a drive that finds no hub starts it and lands.
#include <optional>

#include <gtest/gtest.h>

#include "client/seedmap_client.h"
#include "e2e_testutil.h"
#include "platform/process.h"
#include "wire/endpoint.h"

namespace qor::e2e {
namespace {

TEST_F(DaemonRun, ServesPingsKeepsPidFileAndStopsOnRequest) {
  ASSERT_FALSE(seedmap::daemon_is_up(home.path()));
  IoResult<uint32_t> pid = start_daemon(home);
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  EXPECT_EQ(daemon_pid(home), *pid);

  // A second daemon on the same home folder refuses and leaves the first be.
  QorRun second = run_qor({"daemon", "run"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err.rfind("DAEMON_RUNNING: ", 0), 0u) << second.err;
  EXPECT_EQ(line_count(second.err), 1u);
  EXPECT_EQ(daemon_pid(home), *pid);
  EXPECT_TRUE(seedmap::daemon_is_up(home.path()));

  ASSERT_TRUE(seedmap::send_stop(transport::seed_socket_name(home.path())).ok());
  EXPECT_TRUE(eventually([&] { return !platform::process_alive(*pid); }));
  EXPECT_FALSE(fs::exists(home.path() / "daemon.pid"));
  EXPECT_FALSE(seedmap::daemon_is_up(home.path()));
}

TEST_F(DaemonRun, ADriveThatFindsNoHubStartsTheDaemonAndLands) {
  const std::optional<std::string> bound = bind_lookout();
  ASSERT_TRUE(bound);
  const std::string& token = *bound;
  ASSERT_FALSE(seedmap::daemon_is_up(home.path()));

  QorRun drive = run_qor(kLookoutDrive);
  EXPECT_EQ(drive.status, 0) << drive.err;
  EXPECT_TRUE(seedmap::daemon_is_up(home.path()));
  expect_lookout_drive_polled(token);
  EXPECT_EQ((drive.out + drive.err).find(token), std::string::npos);

  ASSERT_TRUE(daemon_pid(home));
  stop_daemon(home);
  EXPECT_FALSE(fs::exists(home.path() / "daemon.pid"));
}

}  // namespace
}  // namespace qor::e2e
