// A spawn that is refused leaves the owner's folder exactly as it was: the
// spawns of an owner take turns under a lock on the folder itself, which
// writes nothing there, not even the folder's time.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_testutil.h"
#include "platform/noop.h"
#include "store/perch.h"
#include "store/shellinfo.h"
#include "testutil/files.h"
#include "testutil/mock_manifest.h"

namespace qor::e2e {
namespace {

TEST(SpawnLock, ARefusedSpawnLeavesTheOwnerFolderAsItWas) {
  Home home;
  home.install_adapter("mock-shell",
                       testutil::shell_manifest("mock-shell", std::string(platform::kNoopCommand)));
  const std::vector<std::string> spawn = {"shell",   "spawn",   "mock-shell", "--alias",
                                          "Lookout", "--owner", "ferrin"};
  ASSERT_EQ(run_qor(spawn).status, 0);
  const fs::path owl = *perch::owl_dir(home.perch_home(), "ferrin");
  // Back in time, so that any change shows; where a folder's time cannot be
  // set, a pause longer than the file system's clock step does the same.
  std::error_code ec;
  fs::last_write_time(owl, fs::last_write_time(owl) - std::chrono::hours(1), ec);
  if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const fs::file_time_type time = fs::last_write_time(owl);
  const auto listing = testutil::snapshot(owl);

  QorRun refused = run_qor(spawn);  // the alias is taken: refused under the lock
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("ALIAS_TAKEN: ", 0), 0u) << refused.err;
  EXPECT_EQ(testutil::snapshot(owl), listing);
  EXPECT_EQ(fs::last_write_time(owl), time);
}

// A spawn killed before it wrote the shell's record leaves a folder that no
// command sees; the next spawn takes it over, under the same lock, so that
// the id is not lost. A folder with a record, even one that cannot be read,
// is some shell's and is left alone.
TEST(SpawnLock, AShellFolderWithoutARecordIsTakenOver) {
  Home home;
  home.install_adapter("mock-shell",
                       testutil::shell_manifest("mock-shell", std::string(platform::kNoopCommand)));
  const fs::path left = home.shell_dir("ferrin", "mock-shell-0");
  const fs::path kept = home.shell_dir("ferrin", "mock-shell-1");
  testutil::write_file(left / "link.token.tmp", "half");
  testutil::write_file(kept / "info.json", "{");
  for (const std::string alias : {"A", "B"}) {
    QorRun spawned =
        run_qor({"shell", "spawn", "mock-shell", "--alias", alias, "--owner", "ferrin"});
    ASSERT_EQ(spawned.status, 0) << spawned.err;
  }
  EXPECT_FALSE(fs::exists(left / "link.token.tmp"));
  EXPECT_EQ(testutil::read_file(kept / "info.json"), "{");
  const fs::path next = home.shell_dir("ferrin", "mock-shell-2");
  for (const auto& [dir, alias] : {std::pair{left, "A"}, std::pair{next, "B"}}) {
    const std::optional<shellinfo::ShellInfo> info = shellinfo::load(dir);
    ASSERT_TRUE(info) << dir;
    EXPECT_EQ(info->alias, alias);
    EXPECT_EQ(testutil::read_file(dir / "link.token").size(), 64u) << dir;
  }
}

}  // namespace
}  // namespace qor::e2e
