#include "store/perch.h"

#include <gtest/gtest.h>

#include "common/fatal.h"
#include "platform/data_home.h"
#include "platform/env.h"
#include "testutil/env.h"

namespace qor::perch {
namespace {

// Clears the variables the home folder lookup reads; restores them after.
// The data folder's variables are the platform's (LOCALAPPDATA and
// USERPROFILE on Windows, XDG_DATA_HOME and HOME elsewhere).
class PerchEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::string_view n : {std::string_view("QOR_HOME"), base_.data_var, base_.user_var}) {
      env_.unset(std::string(n));
    }
  }
  static void set(std::string_view name, const std::string& value) {
    platform::set_env(std::string(name), value);
  }
  // Where the data folder is below a user folder.
  Path under_user(const std::string& user) const {
    return Path(user) / base_.below_user[0] / base_.below_user[1] / "qor-core";
  }
  const platform::DataHome& base_ = platform::kDataHome;
  testutil::ScopedEnv env_;
};

TEST_F(PerchEnv, HomeFolderChoice) {
  set(base_.user_var, "/u");
  EXPECT_EQ(home_dir(), under_user("/u"));
  set(base_.data_var, "");
  EXPECT_EQ(home_dir(), under_user("/u"));
  set(base_.data_var, "/d");
  EXPECT_EQ(home_dir(), Path("/d/qor-core"));
  set(base_.data_var, "/d\xff");
  EXPECT_EQ(home_dir(), under_user("/u"));

  set("QOR_HOME", "");
  EXPECT_EQ(home_dir(), under_user("/u"));
  set("QOR_HOME", "/q\xc0");
  EXPECT_EQ(home_dir(), under_user("/u"));
  set("QOR_HOME", " rel/q ");  // unchanged: no trim, not made absolute
  EXPECT_EQ(home_dir(), Path(" rel/q "));
  EXPECT_EQ(owlery_dir(), Path(" rel/q /owlery"));
  EXPECT_EQ(adapters_dir(), Path(" rel/q /adapters"));
  EXPECT_EQ(identity_dir(), Path(" rel/q /identity"));
  EXPECT_EQ(node_key_path(), Path(" rel/q /identity/node.key"));
  // Seen at the next call, not cached.
  set("QOR_HOME", "/other");
  EXPECT_EQ(owlery_dir(), Path("/other/owlery"));
  // Text outside ASCII names the same folder on every platform.
  set("QOR_HOME", "/J\xC3\xB6rg");
  EXPECT_EQ(home_dir(), Path(u8"/J\u00F6rg"));
}

TEST_F(PerchEnv, EmptyUserFolderGivesRelativeFolder) {
  set(base_.user_var, "");
  EXPECT_EQ(default_home_dir(), under_user(""));
}

TEST_F(PerchEnv, NoUsableVariableIsFatal) {
#ifdef _WIN32
  EXPECT_EQ(base_.missing, "LOCALAPPDATA or USERPROFILE must be set on Windows");
#else
  EXPECT_EQ(base_.missing, "XDG_DATA_HOME or HOME must be set");
#endif
  try {
    (void)home_dir();
    FAIL() << "expected Fatal";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.what(), std::string(base_.missing) + ": environment variable not found");
  }
  set(base_.user_var, "/u\xff");
  try {
    (void)home_dir();
    FAIL() << "expected Fatal";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.what(), std::string(base_.missing) + ": environment variable was not valid unicode");
  }
}

TEST(Perch, OwlKinds) {
  struct Case {
    const char* name;
    OwlKind kind;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"ferrin", OwlKind::kPlain, std::nullopt},
      {"ferrin-psyche", OwlKind::kPsyche, "ferrin"},
      {"ferrin-w12", OwlKind::kWorker, "ferrin"},
      {"x-w007", OwlKind::kWorker, "x"},
      {"ferrin-w", OwlKind::kPlain, std::nullopt},
      {"ferrin-w1x", OwlKind::kPlain, std::nullopt},
      {"-w3", OwlKind::kPlain, std::nullopt},
      {"a-wb-w2", OwlKind::kPlain, std::nullopt},
      {"-psyche", OwlKind::kPlain, std::nullopt},
      {"x-psyche", OwlKind::kPsyche, "x"},
      {"x-w1-psyche", OwlKind::kPsyche, "x-w1"},
      {"x-Psyche", OwlKind::kPlain, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(owl_kind(c.name), c.kind) << c.name;
    EXPECT_EQ(is_worker_name(c.name), c.kind == OwlKind::kWorker) << c.name;
    EXPECT_EQ(parent_owl_name(c.name, c.kind), c.parent) << c.name;
  }
  EXPECT_EQ(parent_owl_name("ferrin", OwlKind::kWorker), std::nullopt);
  EXPECT_EQ(parent_owl_name("ferrin", OwlKind::kPsyche), std::nullopt);
}

TEST(Perch, OwlFolders) {
  const Path o("/h/owlery");
  EXPECT_EQ(owl_dir_in(o, "ferrin"), Path("/h/owlery/ferrin"));
  EXPECT_EQ(owl_dir_in(o, "ferrin-psyche"), Path("/h/owlery/ferrin/nested/ferrin-psyche"));
  EXPECT_EQ(owl_dir_in(o, "ferrin-w12"), Path("/h/owlery/ferrin/nested/ferrin-w12"));
  EXPECT_EQ(owl_dir_in(o, "a-w1-psyche"), Path("/h/owlery/a-w1/nested/a-w1-psyche"));
  EXPECT_EQ(owl_dir_in(o, "x-psyche", "y"), Path("/h/owlery/y/nested/x-psyche"));
  EXPECT_EQ(owl_dir_in(o, "x", "y"), Path("/h/owlery/x"));
}

TEST(Perch, ShellFoldersDoNotNest) {
  const Path o("/h/owlery");
  EXPECT_EQ(shells_dir(o, "x-psyche"), Path("/h/owlery/x-psyche/shells"));
  EXPECT_EQ(shell_dir(o, "x-psyche", "s"), Path("/h/owlery/x-psyche/shells/s"));
  EXPECT_EQ(info_path(Path("/f")), Path("/f/info.json"));
}

TEST(Perch, NamesThatAreNotPlainComponentsBuildNoPath) {
  const Path o("/h/owlery");
  const std::string bad[] = {"", ".", "..", "a/b", "a\\b", "c:", std::string("a\0b", 3), "/abs"};
  for (const std::string& b : bad) {
    EXPECT_FALSE(is_plain_component(b)) << b;
    EXPECT_EQ(owl_dir_in(o, b), std::nullopt) << b;
    EXPECT_EQ(owl_dir_in(o, "x-psyche", std::string_view(b)), std::nullopt) << b;
    EXPECT_EQ(shells_dir(o, b), std::nullopt) << b;
    EXPECT_EQ(shell_dir(o, "x", b), std::nullopt) << b;
    EXPECT_EQ(shell_dir(o, b, "s"), std::nullopt) << b;
  }
  // A derived parent that is not plain builds nothing either.
  EXPECT_EQ(owl_dir_in(o, "..-psyche"), std::nullopt);
  EXPECT_TRUE(is_plain_component("..."));
  EXPECT_TRUE(is_plain_component(" a b "));
}

}  // namespace
}  // namespace qor::perch
