/*
 * Tests the profile overlay: merge_toml's merge-or-replace rule, the order of apply_profile's
 * steps, the consent-floor checks, how merged values reach the result, and the exact-name lookup
 * of shipped profiles. The helpers parse TOML text and manifests, and on a bad fixture they record
 * a test failure and fall back to an empty table or a default Manifest instead of crashing.
 * shell_manifest builds a minimal shell adapter into which a case can inject shell keys and root
 * tables. text_of renders a node as TOML so two trees can be compared as strings.
 */
#include "manifest/profile.h"

#include <gtest/gtest.h>

#include "manifest/toml_text.h"
#include "manifest/validation.h"

namespace qor::profile {
namespace {

using manifest::OverCap;
using manifest::ShellApproval;

toml::table doc(std::string_view text) {
  auto t = manifest::parse_toml_text(text);
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? t.value() : toml::table{};
}

Manifest parse(std::string_view text) {
  auto m = manifest::parse_manifest(text);
  EXPECT_TRUE(m.ok()) << text << "\n" << m.error().debug_text();
  return m.ok() ? m.value() : Manifest{};
}

// rest lands after the adapter keys and before the [shell] header, so it can add root tables such
// as [profiles.p] or [strings]. shell_extra lands inside [shell].
std::string shell_manifest(std::string_view shell_extra = "", std::string_view rest = "") {
  return "[adapter]\nname = \"a\"\nkind = \"shell\"\nversion = \"1\"\n"
         "min_qor_core_version = \"1\"\nhostable_types = [\"x\", \"y\"]\n" +
         std::string(rest) + "\n[shell]\nspawn = \"true\"\n" + std::string(shell_extra);
}

// The result of the overlay, or its error's debug text.
std::string failure(const Manifest& base, std::string_view profile) {
  auto r = apply_profile(base, doc(profile));
  return r.ok() ? "ok" : r.error().debug_text();
}

// visit dispatches on the node's concrete type so the formatter receives a table, an array or a
// value. Comparing the output compares the two trees through their formatted text.
std::string text_of(const toml::node& n) {
  std::ostringstream out;
  n.visit([&out](const auto& v) { out << toml::toml_formatter{v}; });
  return out.str();
}

TEST(MergeToml, TablesMergeEverythingElseReplaces) {
  const toml::table base = doc(R"(
    keep = 1
    list = [1, 2, 3]
    scalar_to_table = 5
    table_to_scalar = { a = 1 }
    [deep.er]
    x = 1
    y = [{ a = 1 }]
  )");
  const toml::table overlay = doc(R"(
    list = [9]
    added = "new"
    scalar_to_table = { b = 2 }
    table_to_scalar = "s"
    empty = {}
    [deep.er]
    y = [{ b = 2 }]
    z = 3
  )");
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the inputs as they were
  const toml::table base_before = base, overlay_before = overlay;
  // base_before and overlay_before, copied above, are compared afterwards to show that merge_toml
  // left both inputs unchanged.
  const auto merged = merge_toml(base, overlay);
  // keep and x survive from the base. list and y are replaced whole rather than appended or merged
  // by element. scalar_to_table and table_to_scalar take the overlay's type, and the empty table
  // is added.
  EXPECT_EQ(text_of(*merged), text_of(doc(R"(
    keep = 1
    list = [9]
    added = "new"
    scalar_to_table = { b = 2 }
    table_to_scalar = "s"
    empty = {}
    [deep.er]
    x = 1
    y = [{ b = 2 }]
    z = 3
  )")));
  EXPECT_EQ(base, base_before);
  EXPECT_EQ(overlay, overlay_before);

  // An overlay that is not a table replaces the whole value.
  toml::array arr{1, 2};
  // An array overlay discards the base table entirely and comes back as the array.
  EXPECT_TRUE(merge_toml(base, arr)->is_array());
  // An empty table overlay contributes no keys, so the result formats the same as the base.
  EXPECT_EQ(text_of(*merge_toml(base, toml::table{})), text_of(base));
}

TEST(ApplyProfile, EmptyProfileRereadsTheBaseWithoutProfiles) {
  // The base carries profile p so the test can see apply_profile drop it.
  const Manifest base = parse(shell_manifest("", "[profiles.p]\nx = 1\n"));
  const Manifest before = base;  // NOLINT(performance-unnecessary-copy-initialization)
  auto r = apply_profile(base, toml::table{});
  ASSERT_TRUE(r.ok()) << r.error().debug_text();
  // The expected value is the base with only its profiles emptied. Writing and reading back lose
  // nothing else for this manifest.
  Manifest expected = base;
  expected.profiles.clear();
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(base, before);
}

TEST(ApplyProfile, ConsentFloorsOnlyTighten) {
  const std::string loosen_ra =
      R"(Manifest(Validation("profile loosens a consent floor: require_approval )";
  struct Case {
    std::string base_shell, profile, want;
  } cases[] = {
      {"", "[shell]\nrequire_approval = 'always'\n", "ok"},
      {"require_approval = 'always'\n", "[shell]\nrequire_approval = 'remembered'\n",
       R"~(Validation("profile loosens a consent floor: require_approval Remembered is laxer than parent Always (tighten-only)"))~"},
      {"require_approval = 'remembered'\n", "[shell]\nrequire_approval = 'none'\n",
       R"~(Validation("profile loosens a consent floor: require_approval None is laxer than parent Remembered (tighten-only)"))~"},
      {"", "[shell]\nover_cap = 'approve'\n",
       R"~(Validation("profile loosens a consent floor: over_cap Approve is laxer than parent Reject (tighten-only)"))~"},
      {"over_cap = 'approve'\n", "[shell]\nover_cap = 'reject'\n", "ok"},
      // Both loosened: require_approval is reported.
      {"require_approval = 'always'\n",
       "[shell]\nrequire_approval = 'none'\nover_cap = 'approve'\n",
       R"~(Validation("profile loosens a consent floor: require_approval None is laxer than parent Always (tighten-only)"))~"},
      // Equal floors pass.
      {"require_approval = 'remembered'\nover_cap = 'approve'\n",
       "[shell]\nrequire_approval = 'remembered'\nover_cap = 'approve'\n", "ok"},
      // A capability's own floor may drop.
      {"[shell.capabilities.c]\nrequire_approval = 'always'\n",
       "[shell.capabilities.c]\nrequire_approval = 'none'\n", "ok"},
      // ... unless validation refuses the result.
      {"[shell.capabilities.c]\nrequire_approval = 'always'\nclass_key = 'k'\n",
       "[shell.capabilities.c]\nrequire_approval = 'none'\n",
       R"~(Validation("[shell.capabilities.c]: `class_key` needs a gated `require_approval` (remembered|always) — a class key only scopes a grant"))~"},
  };
  // Each case builds a base whose [shell] holds base_shell, then applies the profile. An empty
  // base_shell leaves the defaults none and reject, which is why over_cap = 'approve' over the
  // default base fails. A capability's own require_approval is not one of the floors
  // check_tighten_only compares, so only validation can refuse lowering it.
  for (const auto& c : cases) {
    auto r = apply_profile(parse(shell_manifest(c.base_shell)), doc(c.profile));
    EXPECT_EQ(r.ok() ? "ok" : r.error().debug_text(), c.want) << c.base_shell << c.profile;
  }
}

TEST(ApplyProfile, StepsRunInOrder) {
  // The base floor is always, so any profile that lowers require_approval would fail the floor
  // check if the earlier steps passed. The reported error kind therefore shows which step ran
  // first.
  const Manifest base = parse(shell_manifest("require_approval = 'always'\n"));
  // Reading back fails before validation and the floor check.
  EXPECT_EQ(failure(base, "adapter.version = ''\n[shell]\nrequire_approval = 'bogus'\n")
                .rfind("Parse(", 0),
            0u);
  // Validation comes before the floor check.
  EXPECT_EQ(failure(base, "adapter.version = ' '\n[shell]\nrequire_approval = 'none'\n"),
            R"(Validation("adapter 'a': version must not be empty"))");
  // A harness kind over a shell adapter keeps the shell table and fails validation.
  EXPECT_EQ(
      failure(base, "adapter.kind = 'harness'\n"),
      R"~(Validation("harness adapter 'a' must not declare a [shell] section (set kind = \"shell\")"))~");
}

TEST(ApplyProfile, MergedValuesReachTheResult) {
  const Manifest base = parse(shell_manifest(
      "", "[strings]\nhello = 'hi'\nkeep = 'k'\n[profiles.p]\nstrings.hello = 'hey'\n"));
  // The unknown root key does not fail the read. name and hostable_types replace the base values,
  // while version keeps the base's value.
  auto r = apply_profile(base, doc(R"(
    unknown_root_key = 1
    [adapter]
    name = "renamed"
    hostable_types = ["only"]
    [strings]
    hello = "hello"
    [profiles.q]
    x = 1
  )"));
  ASSERT_TRUE(r.ok()) << r.error().debug_text();
  EXPECT_EQ(r->adapter.name, "renamed");
  EXPECT_EQ(r->adapter.version, "1");
  EXPECT_EQ(r->adapter.hostable_types, std::vector<std::string>{"only"});
  // hello comes from the overlay and keep from the base, showing nested tables merge key by key.
  EXPECT_EQ(r->strings, doc("hello = 'hello'\nkeep = 'k'\n"));
  // The overlay added profile q, yet the result still has no profiles, because they are cleared
  // after the read.
  EXPECT_TRUE(r->profiles.empty());

  // Over a harness adapter, a profile may add a whole shell table.
  const Manifest harness =
      parse("[adapter]\nname = 'h'\nversion = '1'\nmin_qor_core_version = '1'\n");
  // The base has no shell table, so check_tighten_only has nothing to compare and the new shell's
  // floors are accepted.
  auto shell = apply_profile(harness, doc("adapter.kind = 'shell'\n[shell]\nspawn = 'x'\n"));
  ASSERT_TRUE(shell.ok()) << shell.error().debug_text();
  EXPECT_EQ(shell->shell->spawn, "x");
}

TEST(ApplyProfile, NonTableProfiles) {
  const Manifest base = parse(shell_manifest());
  // A string or integer profile replaces the whole tree with a scalar, which cannot be read as a
  // manifest, so the error kind is Parse.
  EXPECT_EQ(apply_profile(base, toml::value<std::string>("x")).error().kind(),
            ManifestError::Kind::kParse);
  EXPECT_EQ(apply_profile(base, toml::value<int64_t>(5)).error().kind(),
            ManifestError::Kind::kParse);
  // An array is the whole document in array form: here, an adapter alone.
  toml::array arr;
  arr.push_back(toml::table{{"name", "arr"}, {"version", "1"}, {"min_qor_core_version", "1"}});
  auto r = apply_profile(base, arr);
  ASSERT_TRUE(r.ok()) << r.error().debug_text();
  EXPECT_EQ(r->adapter.name, "arr");
  // The array holds no shell element, so the base's shell is gone and the floor check has nothing
  // to compare.
  EXPECT_FALSE(r->shell.has_value());
}

TEST(ApplyShippedProfile, ExactNameOnly) {
  const Manifest base = parse(shell_manifest("", "[profiles.Strict.shell]\nover_cap = 'reject'\n"));
  EXPECT_TRUE(apply_shipped_profile(base, "Strict").ok());
  // The unknown name is reported as given, in lowercase.
  EXPECT_EQ(apply_shipped_profile(base, "strict").error().debug_text(),
            R"(UnknownProfile("strict"))");
}

}  // namespace
}  // namespace qor::profile
