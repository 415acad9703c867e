// The home folder is private on POSIX as it is on Windows: everything that
// qor and its daemon create there is its owner's alone, whatever the umask,
// and a home folder the user made keeps the mode the user gave it.
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_testutil.h"

namespace qor::e2e {
namespace {

// Puts back the umask that the test replaced.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

TEST_F(DaemonRun, EverythingASpawnABindAndADriveCreateIsOwnerOnly) {
  ASSERT_EQ(::chmod(home.path().c_str(), 0751), 0);
  {
    // With no umask to take anything away, only our own modes keep others out.
    ScopedUmask open_to_all(0);
    home.add_owner("wren");  // an owner whose folders are all made now
    const std::optional<std::string> token = bind_lookout();  // registers, spawns, binds
    ASSERT_TRUE(token);
    QorRun drive = run_qor({"shell", "drive", "Lookout", "--type", "stick", "x=1", "--owner",
                            "ferrin"});  // finds no hub: starts the daemon
    ASSERT_EQ(drive.status, 0) << drive.err;
    QorRun poll =
        run_qor({"api", "--adapter", "mock-shell", "drive-poll", "mock-shell-0", "--link", *token});
    ASSERT_EQ(poll.status, 0) << poll.err;
  }
  ASSERT_TRUE(daemon_pid(home));

  EXPECT_EQ(mode_of(home.path()) & 07777, 0751u);
  std::vector<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(home.path()); it != fs::end(it); ++it) {
    const fs::path rel = it->path().lexically_relative(home.path());
    if (*rel.begin() == "srcs") {  // the adapter's source, which the test made
      it.disable_recursion_pending();
      continue;
    }
    const mode_t mode = mode_of(it->path());
    if (S_ISDIR(mode)) {
      EXPECT_EQ(mode & 07777, 0700u) << rel;
    } else {
      EXPECT_TRUE(S_ISREG(mode)) << rel;
      EXPECT_EQ(mode & 07777, 0600u) << rel;
    }
    seen.push_back(rel.generic_string());
  }
  // The walk saw what each step makes.
  for (const std::string want :
       {"daemon.pid", "owlery/wren/info.json", "adapters/mock-shell/record.toml",
        "adapters/mock-shell/manifest.toml", "owlery/ferrin/shells/mock-shell-0/link.token",
        "owlery/ferrin/shells/mock-shell-0/info.json",
        "owlery/ferrin/shells/mock-shell-0/shell.pid"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want;
  }
}

}  // namespace
}  // namespace qor::e2e
