// qor on a disk that is really full: a small file system of fixed size in a
// mount namespace of the test's own (unshare -m, a size-limited tmpfs),
// filled up before the commands run. Each fails with exit 1 and one line
// naming the file and the fault, and leaves nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "e2e_testutil.h"
#include "platform/noop.h"
#include "platform/spawn.h"
#include "testutil/mock_manifest.h"
#include "testutil/temp_dir.h"

namespace qor::e2e {
namespace {

// Copies the home onto a fresh tmpfs at $1, fills it, runs qor ($2) with
// each command and prints each exit status, then whether the disk holds
// what it held before.
constexpr char kScript[] = R"(
disk=$1; qor=$2
mount -t tmpfs -o size=512k,mode=0700 tmpfs "$disk" || exit 77
cp -a "$QOR_HOME/." "$disk/" || exit 78
cd "$disk" || exit 78
dd if=/dev/zero of=filler bs=4k 2>/dev/null
before=$(find . ! -name filler | sort)
export QOR_HOME="$disk"
"$qor" daemon run; echo "daemon run: $?"
"$qor" shell spawn mock-shell --alias A --owner ferrin; echo "shell spawn: $?"
after=$(find . ! -name filler | sort)
if [ "$before" = "$after" ]; then echo "nothing left"; else printf '%s\n' "$after"; fi
)";

TEST(FullDisk, CommandsFailWithTheReasonAndLeaveNothing) {
  Home home;
  home.install_adapter("mock-shell",
                       testutil::shell_manifest("mock-shell", std::string(platform::kNoopCommand)));
  testutil::TempDir disk("qor-full-disk-");
  IoResult<platform::CapturedRun> run = platform::run_captured(
      "unshare", {"-m", "sh", "-c", kScript, "sh", disk.path().string(), QOR_EXE});
  ASSERT_TRUE(run.ok()) << run.error().message;
  if (run->exit_code == 77 || run->exit_code == 127 || (run->exit_code == 1 && run->out.empty())) {
    GTEST_SKIP() << "no mount namespace with a tmpfs of its own here: " << run->err;
  }
  ASSERT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(run->out, "daemon run: 1\nshell spawn: 1\nnothing left\n");
  const std::string full = "No space left on device";
  const std::string want_daemon = "DAEMON_FAILED: cannot write daemon.pid: ";
  const std::string want_spawn = "STORE_FAILED: ";
  size_t at = run->err.find('\n');
  ASSERT_NE(at, std::string::npos) << run->err;
  const std::string daemon_line = run->err.substr(0, at);
  const std::string spawn_line = run->err.substr(at + 1);
  EXPECT_EQ(daemon_line.rfind(want_daemon, 0), 0u) << daemon_line;
  EXPECT_NE(daemon_line.find("daemon.pid"), std::string::npos) << daemon_line;
  EXPECT_NE(daemon_line.find(full), std::string::npos) << daemon_line;
  EXPECT_EQ(line_count(spawn_line), 1u) << spawn_line;
  EXPECT_NE(spawn_line.find("link.token"), std::string::npos) << spawn_line;
  EXPECT_NE(spawn_line.find(full), std::string::npos) << spawn_line;
}

}  // namespace
}  // namespace qor::e2e
