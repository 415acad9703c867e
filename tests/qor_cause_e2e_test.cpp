// qor end to end where the system does not get what it needs: a link token
// that exists but cannot be read is an error naming the file, while a missing
// or empty one still means "not online"; a daemon that cannot write
// daemon.pid makes the drive that started it fail with that reason; and the
// daemon in the foreground says which home folder it serves. A folder in
// place of a file makes the reads and writes fail for root as well.
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/seedmap_client.h"
#include "common/path_text.h"
#include "e2e_testutil.h"
#include "hub/in_process_daemon_testutil.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"
#include "wire/endpoint.h"

namespace qor::e2e {
namespace {

using Args = std::vector<std::string>;

const Args kDrive = {"shell", "drive", "Lookout", "--type", "stick", "x=1", "--owner", "ferrin"};

class LinkToken : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> token = home_.bind_lookout();
    ASSERT_TRUE(token);
    token_ = *token;
    file_ = home_.shell_dir("ferrin", "mock-shell-0") / "link.token";
  }
  Args poll() const {
    return {"api", "--adapter", "mock-shell", "drive-poll", "mock-shell-0", "--link", token_};
  }
  Args bind() const { return {"api", "--adapter", "mock-shell", "bind-shell", "--link", token_}; }

  Home home_;
  testutil::InProcessDaemon daemon_{home_.path()};
  fs::path file_;
  std::string token_;
};

TEST_F(LinkToken, OneThatCannotBeReadIsAnErrorAndOneThatIsNotThereIsNoToken) {
  struct Case {
    const char* what;
    Args args;
    int status;
    std::string err;  // the start of the one line
  };
  const std::string unreadable = "LINK_TOKEN_UNREADABLE: ";
  const std::string not_linked = "NOT_LINKED: ";

  // A folder in place of the file: it exists and cannot be read.
  fs::remove(file_);
  fs::create_directory(file_);
  const std::vector<Case> cases = {{"drive", kDrive, 1, unreadable + "shell \"mock-shell-0\": "},
                                   {"poll", poll(), 1, unreadable},
                                   {"bind", bind(), 1, unreadable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QorRun run = run_qor(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(path_text(file_) + ": "), std::string::npos) << run.err;
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_EQ(run.out, "");
  }

  // Missing or empty: the shell holds no token, as before.
  const std::string dropped = "DRIVE_DROPPED: shell \"mock-shell-0\" holds no link token";
  for (bool empty : {false, true}) {
    fs::remove(file_);
    if (empty) testutil::write_file(file_, " \n");
    for (const Case& c : std::vector<Case>{{"drive", kDrive, 0, dropped},
                                           {"poll", poll(), 1, not_linked},
                                           {"bind", bind(), 1, not_linked}}) {
      SCOPED_TRACE(std::string(c.what) + (empty ? " (empty token)" : " (no token)"));
      QorRun run = run_qor(c.args);
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
      EXPECT_EQ(line_count(run.err), 1u) << run.err;
    }
  }
}

// The temporary folder, where a drive's start report lives while it waits,
// is one of the test's own, so that what is left there can be seen.
class DaemonStart : public DaemonRun {
 protected:
  void SetUp() override {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) env.set(name, path_text(tmp_.path()));
  }
  testutil::TempDir tmp_;
};

TEST_F(DaemonStart, ADaemonThatCannotWriteItsPidFileFailsTheDriveWithItsReason) {
  ASSERT_TRUE(bind_lookout());
  ASSERT_FALSE(seedmap::daemon_is_up(home.path()));
  fs::create_directory(home.path() / "daemon.pid");  // not writable as a file, even for root

  const auto start = std::chrono::steady_clock::now();
  QorRun drive = run_qor(kDrive);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(drive.status, 1);
  // The failure is the last line (the launch has its own lines before it).
  const size_t last = drive.err.rfind('\n', drive.err.size() - 2) + 1;
  const std::string failed = drive.err.substr(last);
  EXPECT_EQ(failed.rfind("DAEMON_START_FAILED: ", 0), 0u) << drive.err;
  EXPECT_NE(failed.find("did not come up within the start window: cannot write daemon.pid: "),
            std::string::npos)
      << drive.err;
  // The time is only reported: the wait ends at the report, not after 5 s.
  std::cout << "the failed start took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_FALSE(seedmap::daemon_is_up(home.path()));
  EXPECT_TRUE(fs::is_empty(tmp_.path())) << "a start report was left behind";
}

TEST_F(DaemonStart, InTheForegroundItSaysWhichHomeFolderItServes) {
  std::optional<IoResult<platform::CapturedRun>> run;
  std::thread daemon([&] { run = platform::run_captured(QOR_EXE, {"daemon", "run"}); });
  const bool up = eventually([&] { return seedmap::daemon_is_up(home.path()); });
  if (up) {
    EXPECT_TRUE(seedmap::send_stop(transport::seed_socket_name(home.path())).ok());
  } else if (std::optional<uint32_t> pid = daemon_pid(home)) {
    (void)platform::kill_process_tree(*pid);  // so that the join cannot hang
  }
  daemon.join();
  ASSERT_TRUE(up) << "the daemon did not come up";
  ASSERT_TRUE(run && run->ok()) << "qor did not start";
  EXPECT_EQ((*run)->exit_code, 0);
  EXPECT_EQ((*run)->err,
            "DAEMON_SERVING: serving the home folder " + path_text(home.path()) + "\n");
  EXPECT_EQ((*run)->out, "");
}

}  // namespace
}  // namespace qor::e2e
