#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "common/text.h"
#include "store/home_folder.h"
#include "testutil/access.h"
#include "testutil/temp_dir.h"

namespace qor::perch {
namespace {

namespace fs = std::filesystem;

// A home folder that is there but may not be searched hides everything in
// it: it is named as one that cannot be entered, not read as an empty one.
// Checked as an unprivileged user, since root searches any folder.
TEST(HomeFolder, OneThatMayNotBeSearchedCannotBeEntered) {
  testutil::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);  // the unprivileged user reaches in
  struct Case {
    const char* name;
    mode_t mode;
    bool usable;
  };
  std::vector<Case> cases = {
      {"no-access", 0000, false},
      {"readable-not-searchable", 0644, false},
      {"searchable-not-readable", 0711, true},
  };
  // Root's folders are another user's to the unprivileged user.
  if (::geteuid() == 0) cases.push_back({"another-users", 0700, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = dir.path() / c.name;
    ASSERT_TRUE(fs::create_directory(home));
    ASSERT_EQ(::chmod(home.c_str(), c.mode), 0);
    std::optional<std::string> why;
    testutil::as_unprivileged([&] { why = home_unusable(Home{home, true}); });
    ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
    if (c.usable) {
      EXPECT_EQ(why, std::nullopt);
      continue;
    }
    ASSERT_TRUE(why);
    const std::string want =
        "the home folder " + debug_quote(path_text(home)) + " cannot be entered: ";
    EXPECT_EQ(why->rfind(want, 0), 0u) << *why;
  }
}

}  // namespace
}  // namespace qor::perch
