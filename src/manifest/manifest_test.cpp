/*
 * Tests reading, writing and copying a Manifest with two documents: the mock shell manifest, taken
 * through parse_manifest, and a full document that sets all fourteen tables. The round-trip tests
 * compare a value read back with the one first read. The failure tests check that the text path
 * and the tree path give the same exact message.
 */
#include "manifest/manifest.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/table_testutil.h"
#include "manifest/validation.h"
#include "testutil/mock_manifest.h"

namespace qor::manifest {
namespace {

using testing::keys_of;
using testing::parse_doc;

// The drive-channel scenario's mock manifest, with `true` as the noop program.
const std::string kMockManifest = testutil::shell_manifest("mock-shell", "true {link_token} {id}");

// A manifest that sets every table, with present-but-default values where a
// table has them.
constexpr const char* kFullManifest = R"([adapter]
name = "full"
kind = "shell"
version = "2"
min_qor_core_version = "0.1"
hostable_types = ["x", "y"]
shortcut_basename = ""
host_binaries = ["b"]

[hooks.b]
fires = "f"
[hooks.B]
fires = "g"
reads = ["r"]
can_inject = true
[hooks.a]
fires = ""

[session]
commune_dir = "c"
[session.self]
command = "s"
detach = true
[session.notif]
command = ""
keys = ["k"]

[env.TOKEN]
direction = "inject"
value = ""
[env.PATH]
direction = "read"
channel = "ch"

[history]
strategy = "locate_normalize"
locate_template = "l"
normalize_command = "n"

[digest]
extractor = "e"
window_turns = 3
arg_truncation = 0
sprint_collapse = false

[inject]

[message-idle-translation-binary]
path = 'C:\bin\t.exe'

[identity]
session_id_source = "uuid_inject"
parent_ancestor_name = "p"

[update]
avenue = "gh_release"
repo = "u/r"
self_verifies = true

[shell]
spawn = 'true {link_token} {id}'
broadcast = "none"
close_timeout_ms = 0
require_approval = "remembered"
over_cap = "approve"
[shell.capabilities.cap]
[shell.capabilities.Gate]
args = ["--x"]
require_approval = "always"
class_key = ""
[shell.sensory]
types = ["eye"]
[shell.tunnel]
enable = true
protocol = ""

[profiles]
weird = 5
[profiles.strict.shell]
require_approval = "always"

[strings]
greeting = "hi"
pointer = { file = "a.txt" }
nested = { list = [1, 2.5, true, 1979-05-27] }

[[hints]]
text = "t"
[[hints]]
keywords = ["a"]
text = "t2"
regex = true
)";

TEST(ManifestDocument, MockManifestParsesAndValidatesWithTheShellDefaults) {
  // The expected size works out as 170 - 13 + 4 = 161 bytes.
  EXPECT_EQ(kMockManifest.size(), 170u - std::string("cmd /c exit 0").size() + 4);
  auto r = parse_manifest(kMockManifest);
  ASSERT_TRUE(r.ok()) << r.error().debug_text();
  const Manifest& m = r.value();
  EXPECT_EQ(m.adapter,
            (Adapter{"mock-shell", AdapterKind::kShell, "1", "0", {}, std::nullopt, {}}));
  ASSERT_TRUE(m.shell.has_value());
  Shell want;
  want.spawn = "true {link_token} {id}";
  want.drive.types = {"stick"};
  EXPECT_EQ(*m.shell, want);  // every other field at its default
  // None of these three tests true in the mock, since the mock sets neither them nor ephemeral.
  EXPECT_FALSE(m.shell->pre_close || m.shell->close_timeout_ms || m.shell->command_receipt);
  EXPECT_FALSE(m.shell->ephemeral);

  // Clearing the two tables the mock sets must leave a default Manifest, which shows that no other
  // table was filled.
  Manifest rest = m;
  rest.adapter = Adapter{};
  rest.shell.reset();
  EXPECT_EQ(rest, Manifest{});
}

TEST(ManifestDocument, AdapterAloneReadsEveryDefaultAndWritesOneKey) {
  auto r = Manifest::deserialize_text(
      "[adapter]\nname = 'a'\nversion = '1'\nmin_qor_core_version = '0'\n");
  ASSERT_TRUE(r.ok());
  Manifest want;
  want.adapter = Adapter{"a", AdapterKind::kHarness, "1", "0", {}, std::nullopt, {}};
  EXPECT_EQ(r.value(), want);
  auto w = r.value().serialize();
  ASSERT_TRUE(w.ok());
  // Each other key is skipped, being either absent or at its default.
  EXPECT_EQ(keys_of(w.value()), (std::vector<std::string>{"adapter"}));
}

TEST(ManifestDocument, EveryTableSurvivesWritingAndReadingBack) {
  auto r = Manifest::deserialize_text(kFullManifest);
  ASSERT_TRUE(r.ok()) << r.error().debug_text();
  const Manifest& m = r.value();
  ASSERT_TRUE(m.inject.has_value());
  EXPECT_EQ(m.shell->broadcast, Broadcast::kNone);
  EXPECT_EQ(m.shell->close_timeout_ms, 0u);
  EXPECT_EQ(m.profiles.at("weird").node().value<int64_t>(), 5);

  auto w = m.serialize();
  ASSERT_TRUE(w.ok());
  const toml::table& t = w.value();
  // The expected keys are in byte order, not the order the document gives them in.
  EXPECT_EQ(keys_of(t),
            (std::vector<std::string>{"adapter", "digest", "env", "hints", "history", "hooks",
                                      "identity", "inject", "message-idle-translation-binary",
                                      "profiles", "session", "shell", "strings", "update"}));
  // Uppercase B sorts before a and b in byte order, and the std::map of hooks keeps that order.
  EXPECT_EQ(keys_of(*t["hooks"].as_table()), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(keys_of(*t["env"].as_table()), (std::vector<std::string>{"PATH", "TOKEN"}));
  EXPECT_EQ(keys_of(*t["shell"]["capabilities"].as_table()),
            (std::vector<std::string>{"Gate", "cap"}));
  // inject is written though empty, because the document set it and the optional holds it.
  EXPECT_TRUE(t["inject"].as_table()->empty());
  EXPECT_EQ(t["shell"]["broadcast"].value<std::string>(), "none");
  // A zero timeout that the document gave is written back, not dropped.
  EXPECT_EQ(t["shell"]["close_timeout_ms"].value<int64_t>(), 0);

  auto back = Manifest::deserialize_tree(t);
  ASSERT_TRUE(back.ok()) << back.error().debug_text();
  EXPECT_EQ(back.value(), m);

  // The written tree is a TOML document of its own that reads the same.
  std::ostringstream text;
  // Printing the table through toml++ gives TOML text that must read back into the same Manifest.
  text << t;
  auto reread = Manifest::deserialize_text(text.str());
  ASSERT_TRUE(reread.ok()) << reread.error().debug_text() << "\n" << text.str();
  EXPECT_EQ(reread.value(), m);
}

TEST(ManifestDocument, ReadFailures) {
  struct Case {
    const char* doc;
    const char* message;
  };
  // The first document lacks the required adapter, and each of the others gives a wrong type for
  // one key.
  const Case cases[] = {
      {"", "missing field `adapter`"},
      {"hints = 5", "invalid type: integer `5`, expected a sequence"},
      {"adapter = 'x'", "invalid type: string \"x\", expected struct Adapter"},
      {"profiles = 5\n[adapter]\nname = 'a'\nversion = '1'\nmin_qor_core_version = '0'\n",
       "invalid type: integer `5`, expected a map"},
      {"strings = 'x'\n[adapter]\nname = 'a'\nversion = '1'\nmin_qor_core_version = '0'\n",
       "invalid type: string \"x\", expected a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto text = Manifest::deserialize_text(c.doc);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message, c.message);
    // parse_doc builds the tree from the same text, so both paths see the same keys and must fail
    // with one message.
    auto tree = Manifest::deserialize_tree(parse_doc(c.doc));
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error().message, c.message);
  }
}

TEST(ManifestDocument, RootArrayFormOnTheTreePath) {
  // In array form the elements fill the manifest's keys by position. One element yields a manifest
  // with only adapter set, none is refused as too short, and sixteen is refused as more than the
  // fourteen keys.
  const toml::table doc = parse_doc(
      "empty = []\n"
      "one = [{name = 'a', version = '1', min_qor_core_version = '0'}]\n"
      "sixteen = [['a', 'harness', '1', '0'], {}, {}, {}, ['native'], ['e', 's'], [], ['p'],\n"
      "           ['post_spawn'], ['gh_release', 'c', 'r'], ['s'], {}, {}, [], 1, 2]\n");
  auto empty = Manifest::deserialize_tree(*doc.get("empty"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "invalid length 0, expected struct Manifest with 14 elements");

  auto one = Manifest::deserialize_tree(*doc.get("one"));
  ASSERT_TRUE(one.ok());
  Manifest want;
  want.adapter = Adapter{"a", AdapterKind::kHarness, "1", "0", {}, std::nullopt, {}};
  EXPECT_EQ(one.value(), want);

  auto sixteen = Manifest::deserialize_tree(*doc.get("sixteen"));
  ASSERT_FALSE(sixteen.ok());
  EXPECT_EQ(sixteen.error().message, "invalid length 16, expected fewer elements in array");
}

TEST(ManifestDocument, CopiesShareNothing) {
  auto r = Manifest::deserialize_text(kFullManifest);
  ASSERT_TRUE(r.ok());
  const Manifest original = r.value();
  Manifest copy = original;
  // The copy's strings and capabilities are changed, and the original must still equal what was
  // read.
  copy.strings["nested"].as_table()->insert_or_assign("list", "changed");
  copy.shell->capabilities.clear();
  // The profile nodes sit at different addresses, so the copy holds a tree of its own.
  EXPECT_NE(&copy.profiles.at("strict").node(), &original.profiles.at("strict").node());
  EXPECT_NE(copy.profiles.at("strict").node().as_table()->get("shell"),
            original.profiles.at("strict").node().as_table()->get("shell"));
  EXPECT_TRUE(original.strings["nested"]["list"].is_array());
  EXPECT_EQ(original.shell->capabilities.size(), 2u);
  EXPECT_EQ(original, r.value());
}

TEST(ManifestDocument, WritingFailsOnlyForAnUnsignedAboveTheLargestTomlInteger) {
  auto r = Manifest::deserialize_text(kMockManifest);
  ASSERT_TRUE(r.ok());
  Manifest m = r.value();
  // 2^63 = 9223372036854775808 is one above the largest int64, the largest TOML integer, so
  // serialize fails and the message names that number.
  m.shell->close_timeout_ms = uint64_t{1} << 63;
  auto w = m.serialize();
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "integer `9223372036854775808` is too large for a TOML integer");
}

}  // namespace
}  // namespace qor::manifest
