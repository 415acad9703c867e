/*
 * Tests home folder resolution against the process environment, and the path builders against
 * fixed bases. The PerchEnv fixture unsets QOR_HOME and both default-folder variables before each
 * test, so each test sets only what it needs. The platform constants let the same tests run on
 * Windows and POSIX. The path tests check the owl kinds, the nested layout, that shell folders do
 * not nest, and that names that are not plain components build nothing.
 */
#include "store/perch.h"

#include <gtest/gtest.h>

#include "common/fatal.h"
#include "common/path_text.h"
#include "platform/env.h"
#include "testutil/env.h"

namespace qor::perch {
namespace {

// The variables of the default home folder and where each leads.
#ifdef _WIN32
constexpr const char* kDataVar = "LOCALAPPDATA";
constexpr const char* kUserVar = "USERPROFILE";
// Joined onto the user variable; an empty user variable yields this relative path alone.
const Path kUnderUser = Path("AppData") / "Local" / "qor-core";
// Prefix of the Fatal text; the failure reason follows it.
constexpr const char* kFatal = "LOCALAPPDATA or USERPROFILE must be set on Windows: ";
#else
constexpr const char* kDataVar = "XDG_DATA_HOME";
constexpr const char* kUserVar = "HOME";
const Path kUnderUser = Path(".local") / "share" / "qor-core";
constexpr const char* kFatal = "XDG_DATA_HOME or HOME must be set: ";
#endif

// An encoded lone surrogate: not valid Unicode on either platform (on
// Windows the variable then holds the lone UTF-16 unit itself).
constexpr const char* kNotUnicode = "\xED\xA0\x80";

// Clears the variables the home folder lookup reads; restores them after.
class PerchEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables are unset rather than emptied, because an empty variable is a separate case in
    // the lookup.
    for (const char* n : {"QOR_HOME", kDataVar, kUserVar}) env_.unset(n);
  }
  testutil::ScopedEnv env_;
};

TEST_F(PerchEnv, HomeFolderChoice) {
  const Path user_home = Path("/u") / kUnderUser;
  // With only the user variable set, the home is the folder under it.
  platform::set_env(kUserVar, "/u");
  EXPECT_EQ(home_dir().dir, user_home);
  // An empty data variable is skipped.
  platform::set_env(kDataVar, "");
  EXPECT_EQ(home_dir().dir, user_home);
  platform::set_env(kDataVar, "/d");
  EXPECT_EQ(home_dir().dir, Path("/d/qor-core"));
  // A data variable that is not valid Unicode is skipped as well, not used in part.
  platform::set_env(kDataVar, std::string("/d") + kNotUnicode);
  EXPECT_EQ(home_dir().dir, user_home);
  platform::set_env(kDataVar, "/d\xC3\xA9");
  const Path accented = path_from_utf8("/d\xC3\xA9") / "qor-core";  // UTF-8 taken as such
  EXPECT_EQ(home_dir().dir, accented);

  // An empty QOR_HOME is ignored, so the data variable still decides.
  platform::set_env("QOR_HOME", "");
  EXPECT_EQ(home_dir().dir, accented);
  platform::unset_env(kDataVar);
  // An unusable QOR_HOME with no data variable falls back to the user folder.
  platform::set_env("QOR_HOME", std::string("/q") + kNotUnicode);
  EXPECT_EQ(home_dir().dir, user_home);
  platform::set_env("QOR_HOME", " rel/q ");  // unchanged: no trim, not made absolute
  EXPECT_EQ(home_dir().dir, Path(" rel/q "));
  // Seen at the next call, not cached.
  platform::set_env("QOR_HOME", "/other");
  EXPECT_EQ(home_dir().dir, Path("/other"));
}

TEST_F(PerchEnv, TheHomeSaysWhetherTheVariableNamedIt) {
  platform::set_env(kUserVar, "/u");
  EXPECT_FALSE(home_dir().named_by_var);
  platform::set_env("QOR_HOME", "");
  // An empty QOR_HOME does not count as naming the home.
  EXPECT_FALSE(home_dir().named_by_var);
  platform::set_env("QOR_HOME", "/q");
  EXPECT_TRUE(home_dir().named_by_var);
}

TEST(Perch, FoldersOfAHome) {
  // named_by_var is left false; the path builders use only dir.
  const Home home{Path(" rel/q ")};
  EXPECT_EQ(owlery_dir(home), Path(" rel/q /owlery"));
  EXPECT_EQ(adapters_dir(home), Path(" rel/q /adapters"));
  EXPECT_EQ(identity_dir(home), Path(" rel/q /identity"));
  EXPECT_EQ(node_key_path(home), Path(" rel/q /identity/node.key"));
  // An explicit parent overrides the derived one.
  EXPECT_EQ(owl_dir(home, "x-psyche", "y"), Path(" rel/q /owlery/y/nested/x-psyche"));
}

TEST_F(PerchEnv, EmptyUserFolderGivesRelativeFolder) {
  platform::set_env(kUserVar, "");
  // The user folder is empty, so only the part under it is left.
  EXPECT_EQ(default_home_dir(), kUnderUser);
}

TEST_F(PerchEnv, NoUsableVariableIsFatal) {
  try {
    (void)home_dir();
    FAIL() << "expected Fatal";
  } catch (const Fatal& f) {
    EXPECT_EQ(std::string(f.what()), std::string(kFatal) + "environment variable not found");
  }
  // A user variable that is set but not valid Unicode fails with the other reason.
  platform::set_env(kUserVar, std::string("/u") + kNotUnicode);
  try {
    (void)home_dir();
    FAIL() << "expected Fatal";
  } catch (const Fatal& f) {
    EXPECT_EQ(std::string(f.what()),
              std::string(kFatal) + "environment variable was not valid unicode");
  }
}

TEST(Perch, OwlKinds) {
  struct Case {
    const char* name;
    OwlKind kind;
    std::optional<std::string> parent;
  };
  // ferrin-w, ferrin-w1x and a-wb-w2 fail the digits rule; -w3 and -psyche have nothing before the
  // marker; the suffix match is case-sensitive.
  const Case cases[] = {
      {"ferrin", OwlKind::kPlain, std::nullopt},   {"ferrin-psyche", OwlKind::kPsyche, "ferrin"},
      {"ferrin-w12", OwlKind::kWorker, "ferrin"},  {"x-w007", OwlKind::kWorker, "x"},
      {"ferrin-w", OwlKind::kPlain, std::nullopt}, {"ferrin-w1x", OwlKind::kPlain, std::nullopt},
      {"-w3", OwlKind::kPlain, std::nullopt},      {"a-wb-w2", OwlKind::kPlain, std::nullopt},
      {"-psyche", OwlKind::kPlain, std::nullopt},  {"x-psyche", OwlKind::kPsyche, "x"},
      {"x-w1-psyche", OwlKind::kPsyche, "x-w1"},   {"x-Psyche", OwlKind::kPlain, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(owl_kind(c.name), c.kind) << c.name;
    EXPECT_EQ(is_worker_name(c.name), c.kind == OwlKind::kWorker) << c.name;
    EXPECT_EQ(parent_owl_name(c.name, c.kind), c.parent) << c.name;
  }
  // Asking for a kind the name does not have gives nothing.
  EXPECT_EQ(parent_owl_name("ferrin", OwlKind::kWorker), std::nullopt);
  EXPECT_EQ(parent_owl_name("ferrin", OwlKind::kPsyche), std::nullopt);
}

TEST(Perch, OwlFolders) {
  const Path o("/h/owlery");
  EXPECT_EQ(owl_dir_in(o, "ferrin"), Path("/h/owlery/ferrin"));
  EXPECT_EQ(owl_dir_in(o, "ferrin-psyche"), Path("/h/owlery/ferrin/nested/ferrin-psyche"));
  EXPECT_EQ(owl_dir_in(o, "ferrin-w12"), Path("/h/owlery/ferrin/nested/ferrin-w12"));
  // A psyche of a worker nests under the worker's name, not under its root owl.
  EXPECT_EQ(owl_dir_in(o, "a-w1-psyche"), Path("/h/owlery/a-w1/nested/a-w1-psyche"));
  EXPECT_EQ(owl_dir_in(o, "x-psyche", "y"), Path("/h/owlery/y/nested/x-psyche"));
  // A given parent is ignored for a plain name.
  EXPECT_EQ(owl_dir_in(o, "x", "y"), Path("/h/owlery/x"));
}

TEST(Perch, ShellFoldersDoNotNest) {
  const Path o("/h/owlery");
  // A psyche owl's shells stay under its own name, not under its parent's.
  EXPECT_EQ(shells_dir(o, "x-psyche"), Path("/h/owlery/x-psyche/shells"));
  EXPECT_EQ(shell_dir(o, "x-psyche", "s"), Path("/h/owlery/x-psyche/shells/s"));
  const std::optional<ShellFolder> shell = shell_folder(o, "x-psyche", "s");
  ASSERT_TRUE(shell.has_value());
  EXPECT_EQ(shell->owner, "x-psyche");
  EXPECT_EQ(shell->id, "s");
  EXPECT_EQ(shell->dir, Path("/h/owlery/x-psyche/shells/s"));
  EXPECT_EQ(info_path(Path("/f")), Path("/f/info.json"));
}

TEST(Perch, NamesThatAreNotPlainComponentsBuildNoPath) {
  const Path o("/h/owlery");
  // Each name fails for its own reason: empty, dots, a separator of either platform, a drive
  // colon, an embedded NUL kept by the explicit length, or a leading slash.
  const std::string bad[] = {"", ".", "..", "a/b", "a\\b", "c:", std::string("a\0b", 3), "/abs"};
  for (const std::string& b : bad) {
    EXPECT_FALSE(is_plain_component(b)) << b;
    EXPECT_EQ(owl_dir_in(o, b), std::nullopt) << b;
    // A bad given parent also blocks a nested name.
    EXPECT_EQ(owl_dir_in(o, "x-psyche", std::string_view(b)), std::nullopt) << b;
    EXPECT_EQ(shells_dir(o, b), std::nullopt) << b;
    EXPECT_EQ(shell_dir(o, "x", b), std::nullopt) << b;
    EXPECT_EQ(shell_dir(o, b, "s"), std::nullopt) << b;
    EXPECT_FALSE(shell_folder(o, "x", b).has_value()) << b;
    EXPECT_FALSE(shell_folder(o, b, "s").has_value()) << b;
  }
  // A derived parent that is not plain builds nothing either.
  EXPECT_EQ(owl_dir_in(o, "..-psyche"), std::nullopt);
  // Only exactly "." and ".." are refused; other dots and spaces are plain.
  EXPECT_TRUE(is_plain_component("..."));
  EXPECT_TRUE(is_plain_component(" a b "));
}

}  // namespace
}  // namespace qor::perch
