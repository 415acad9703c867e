// The session, integration and adapter tables, read as parts of a whole
// manifest by both readers and written back.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "manifest/table_testutil.h"

namespace qor::manifest {
namespace {

using testing::keys_of;
using testing::parse_doc;

// An adapter table at the root, so that root keys may follow it.
const std::string kAdapter = "adapter = {name = 'a', version = '1', min_qor_core_version = '0'}\n";
// The same as a section, for the cases that add keys to it.
const std::string kAdapterSection =
    "[adapter]\nname = 'a'\nversion = '1'\nmin_qor_core_version = '0'\n";

// Reads a whole document by the text reader, or by the tree reader from the
// document's parsed tree.
Result<Manifest, TomlError> read(const std::string& doc, Source source) {
  // The text reader takes the raw document. The tree reader takes the table parsed by parse_doc,
  // which gives an empty table after a failed expectation if the document is not valid TOML.
  if (source == Source::kText) return Manifest::deserialize_text(doc);
  return Manifest::deserialize_tree(parse_doc(doc));
}

// This local overload takes a document, not a read result; only keys_of and parse_doc are brought
// in from testing, so it does not clash with testing::message_of.
std::string message_of(const std::string& doc, Source source) {
  auto r = read(doc, source);
  return r.ok() ? std::string("ok") : r.error().message;
}

// Reads by text, writes, and checks the tree reads back equal; gives the
// written tree.
toml::table read_write(const std::string& doc, Manifest* out = nullptr) {
  // Reading goes through the text reader, writing through serialize, and reading back through the
  // tree reader, so one call checks both readers and the writer agree.
  auto r = Manifest::deserialize_text(doc);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().debug_text());
  // An empty table is returned on a failed read, so the lookups a test makes afterwards find
  // nothing and return null.
  if (!r.ok()) return {};
  auto w = r.value().serialize();
  EXPECT_TRUE(w.ok());
  auto back = Manifest::deserialize_tree(w.value());
  EXPECT_TRUE(back.ok()) << (back.ok() ? "" : back.error().debug_text());
  if (back.ok()) {
    // Equality of the two Manifest values is what proves that nothing read was lost or changed on
    // writing.
    EXPECT_EQ(back.value(), r.value());
  }
  // out receives the value read from text, not the value read back from the written tree.
  if (out != nullptr) *out = r.value();
  return w.value();
}

struct Case {
  // A std::string so that rows can be built by concatenating with kAdapter.
  std::string doc;
  const char* message;       // both readers
  const char* tree_message;  // when the tree reader differs
};

TEST(ManifestTables, ReadFailures) {
  // Every row except the adapter rows starts with a valid adapter table, so only the part under
  // test can fail. Keys are matched exactly, so Command, Fires and can-inject count as unknown
  // keys, and the rows fail on the missing required key. Variant names are matched exactly too:
  // capitals, hyphens for underscores and a trailing space are all rejected. In the adapter array
  // form the reported length is 2 for both one and two elements.
  const Case cases[] = {
      // session
      {kAdapter + "[session.self]\ncwd = 'x'\n", "missing field `command`", nullptr},
      {kAdapter + "[session.self]\nCommand = 'x'\n", "missing field `command`", nullptr},
      {kAdapter + "session = {self = []}",
       "invalid length 0, expected struct SessionRole with 6 elements", nullptr},
      {kAdapter + "session = {resume = 'x'}",
       "invalid type: string \"x\", expected struct SessionRole", nullptr},
      {kAdapter + "session = 5", "invalid type: integer `5`, expected struct Session", nullptr},
      // hooks and hints
      {kAdapter + "[hooks.h]\nreads = ['r']\ncan_inject = true\n", "missing field `fires`",
       nullptr},
      {kAdapter + "[hooks.h]\nFires = 'x'\ncan-inject = true\n", "missing field `fires`", nullptr},
      {kAdapter + "[hooks.h]\nfires = 'x'\ncan_inject = 'true'\n",
       "invalid type: string \"true\", expected a boolean", nullptr},
      {kAdapter + "hooks = {h = 'x'}", "invalid type: string \"x\", expected struct Hook", nullptr},
      {kAdapter + "hooks = {h = []}", "invalid length 0, expected struct Hook with 3 elements",
       nullptr},
      {kAdapter + "[[hints]]\nkeywords = ['k']\nregex = true\n", "missing field `text`", nullptr},
      {kAdapter + "hints = [[]]", "invalid length 1, expected struct Hint with 3 elements",
       nullptr},
      {kAdapter + "hints = [[['k']]]", "invalid length 1, expected struct Hint with 3 elements",
       nullptr},
      {kAdapter + "hints = ['x']", "invalid type: string \"x\", expected struct Hint", nullptr},
      {kAdapter + "[[hints]]\ntext = 't'\nkeywords = ['a', 1]\n",
       "invalid type: integer `1`, expected a string", nullptr},
      // env and inject
      {kAdapter + "[env.X]\nvalue = 'v'\n", "missing field `direction`", nullptr},
      {kAdapter + "[env.X]\ndirection = 'Inject'\n",
       "unknown variant `Inject`, expected `inject` or `read`", nullptr},
      {kAdapter + "[env.X]\ndirection = 0\n", "wanted string or table",
       "invalid type: unit variant, expected string only"},
      {kAdapter + "env = {X = []}", "invalid length 0, expected struct EnvVar with 3 elements",
       nullptr},
      {kAdapter + "[inject]\nidle = ['pty', 'tty']\n",
       "unknown variant `tty`, expected one of `pty`, `hook`, `relay`, `http`", nullptr},
      {kAdapter + "[inject]\nactivity = 'pty'\n",
       "invalid type: string \"pty\", expected a sequence", nullptr},
      {kAdapter + "inject = 1", "invalid type: integer `1`, expected struct Inject", nullptr},
      // history and digest
      {kAdapter + "[history]\nfetcher = 'f'\n", "missing field `strategy`", nullptr},
      {kAdapter + "[history]\nstrategy = 'Native'\n",
       "unknown variant `Native`, expected one of `fetcher`, `locate_normalize`, `native`",
       nullptr},
      {kAdapter + "[history]\nstrategy = 'locate-normalize'\n",
       "unknown variant `locate-normalize`, expected one of `fetcher`, `locate_normalize`, "
       "`native`",
       nullptr},
      {kAdapter + "history = []", "invalid length 0, expected struct History with 4 elements",
       nullptr},
      {kAdapter + "history = 'x'", "invalid type: string \"x\", expected struct History", nullptr},
      {kAdapter + "digest = []", "invalid length 0, expected struct Digest with 5 elements",
       nullptr},
      {kAdapter + "digest = 1.5", "invalid type: floating point `1.5`, expected struct Digest",
       nullptr},
      {kAdapter + "[digest]\nsource = 's'\n", "missing field `extractor`", nullptr},
      {kAdapter + "[digest]\nextractor = 'e'\nwindow_turns = -1\n",
       "invalid value: integer `-1`, expected usize", nullptr},
      {kAdapter + "[digest]\nextractor = 'e'\nwindow_turns = 2.0\n",
       "invalid type: floating point `2.0`, expected usize", nullptr},
      {kAdapter + "[digest]\nextractor = 'e'\narg_truncation = '1'\n",
       "invalid type: string \"1\", expected usize", nullptr},
      {kAdapter + "[digest]\nextractor = 'e'\nsprint_collapse = 'no'\n",
       "invalid type: string \"no\", expected a boolean", nullptr},
      // identity and idle translation
      {kAdapter + "[identity]\nparent_ancestor_name = 'p'\n", "missing field `session_id_source`",
       nullptr},
      {kAdapter + "[identity]\nsession_id_source = 'Post_spawn'\n",
       "unknown variant `Post_spawn`, expected `post_spawn` or `uuid_inject`", nullptr},
      {kAdapter + "[identity]\nsession_id_source = 'post-spawn'\n",
       "unknown variant `post-spawn`, expected `post_spawn` or `uuid_inject`", nullptr},
      {kAdapter + "[identity]\nsession_id_source = 1\n", "wanted string or table",
       "invalid type: unit variant, expected string only"},
      {kAdapter + "[message-idle-translation-binary]\n", "missing field `path`", nullptr},
      {kAdapter + "message-idle-translation-binary = []",
       "invalid length 0, expected struct IdleTranslationBinary with 1 element", nullptr},
      // update
      {kAdapter + "[update]\ncommand = 'c'\nself_verifies = true\n", "missing field `avenue`",
       nullptr},
      {kAdapter + "[update]\ncommand = 5\n", "invalid type: integer `5`, expected a string",
       nullptr},
      {kAdapter + "[update]\navenue = 'gh-release'\n",
       "unknown variant `gh-release`, expected one of `delegated`, `file_pull`, `gh_release`",
       nullptr},
      {kAdapter + "[update]\navenue = 'Delegated'\n",
       "unknown variant `Delegated`, expected one of `delegated`, `file_pull`, `gh_release`",
       nullptr},
      {kAdapter + "[update]\navenue = 'delegated'\nself_verifies = 'true'\n",
       "invalid type: string \"true\", expected a boolean", nullptr},
      {kAdapter + "[update]\navenue = 'delegated'\nrepo = 5\n",
       "invalid type: integer `5`, expected a string", nullptr},
      {kAdapter + "update = []", "invalid length 0, expected struct Update with 9 elements",
       nullptr},
      // adapter
      {"[adapter]\nmin_qor_core_version = '0'\n", "missing field `name`", nullptr},
      {"[adapter]\nname = 'a'\nversion = '1'\n", "missing field `min_qor_core_version`", nullptr},
      {kAdapterSection + "kind = 'Shell'\n",
       "unknown variant `Shell`, expected `harness` or `shell`", nullptr},
      {kAdapterSection + "kind = 'shell '\n",
       "unknown variant `shell `, expected `harness` or `shell`", nullptr},
      {"adapter = 'x'", "invalid type: string \"x\", expected struct Adapter", nullptr},
      {"adapter = []", "invalid length 0, expected struct Adapter with 7 elements", nullptr},
      {"adapter = ['n']", "invalid length 2, expected struct Adapter with 7 elements", nullptr},
      {"adapter = ['n', 'shell']", "invalid length 2, expected struct Adapter with 7 elements",
       nullptr},
      {"adapter = ['n', 'shell', '1']", "invalid length 3, expected struct Adapter with 7 elements",
       nullptr},
      {"adapter = ['n', '1', '0']", "unknown variant `1`, expected `harness` or `shell`", nullptr},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE shows the full document, adapter prefix included, with any failing row.
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(message_of(c.doc, Source::kText), c.message);
    EXPECT_EQ(message_of(c.doc, Source::kTree), c.tree_message ? c.tree_message : c.message);
  }
}

TEST(ManifestTables, Session) {
  Manifest m;
  // An unknown key in [session] is dropped, and a session with nothing set is left out of the
  // written tree entirely.
  EXPECT_EQ(read_write(kAdapter + "[session]\nunknown = 1\n", &m).get("session"), nullptr);
  EXPECT_TRUE(m.session.is_empty());

  toml::table t = read_write(kAdapter + "[session]\ncommune_dir = 'c'\n", &m);
  EXPECT_EQ(keys_of(*t["session"].as_table()), (std::vector<std::string>{"commune_dir"}));

  // A self role that equals the default SessionRole still counts as present. Only command and
  // detach are written, and the empty env_remove is left out.
  t = read_write(kAdapter + "[session.self]\ncommand = ''\nenv_remove = []\n", &m);
  ASSERT_TRUE(m.session.self.has_value());
  EXPECT_EQ(*m.session.self, SessionRole{});
  EXPECT_EQ(keys_of(*t["session"]["self"].as_table()),
            (std::vector<std::string>{"command", "detach"}));

  // The six positions fill all of SessionRole's fields, and the repeated "k" in the last list is
  // kept.
  read_write(kAdapter + "[session]\nnotif = ['n', 'd', 'g', true, ['A'], ['k', 'k']]\n", &m);
  EXPECT_EQ(*m.session.notif, (SessionRole{"n", "d", "g", true, {"A"}, {"k", "k"}}));

  // The session's array form is positional too: commune_dir, then signoff_dir, then self, which is
  // itself given in array form, where 'x' fills command and detach keeps its default false.
  read_write(kAdapter + "session = ['c', 's', ['x']]\n", &m);
  EXPECT_EQ(m.session.commune_dir, "c");
  EXPECT_EQ(m.session.signoff_dir, "s");
  EXPECT_EQ(m.session.self->command, "x");
  EXPECT_FALSE(m.session.self->detach);

  // An empty array reads as an empty session, so every session key must be optional.
  read_write(kAdapter + "session = []\n", &m);
  EXPECT_TRUE(m.session.is_empty());
}

TEST(ManifestTables, HooksAndHints) {
  Manifest m;
  toml::table t = read_write(kAdapter +
                                 "[hooks.b]\nfires = ''\n[hooks.a]\nfires = 'x'\nreads = ['r']\n"
                                 "[hooks.B]\nfires = 'y'\ncan_inject = true\n"
                                 "[[hints]]\ntext = 't'\n[[hints]]\ntext = 't'\n"
                                 "[[hints]]\nkeywords = ['k']\ntext = 'u'\nregex = true\n",
                             &m);
  // The hooks map is written sorted by bytes, so B comes before a and b.
  EXPECT_EQ(keys_of(*t["hooks"].as_table()), (std::vector<std::string>{"B", "a", "b"}));
  // Hook b writes can_inject at false and fires even though empty, while its empty reads is left
  // out.
  EXPECT_EQ(keys_of(*t["hooks"]["b"].as_table()),
            (std::vector<std::string>{"can_inject", "fires"}));
  ASSERT_EQ(m.hints.size(), 3u);
  // Hints are kept in document order, and two identical entries stay as two.
  EXPECT_EQ(m.hints[0], m.hints[1]);
  EXPECT_EQ(m.hints[2], (Hint{{"k"}, "u", true}));
  // A hint writes regex even at false, but its empty keywords are left out.
  EXPECT_EQ(keys_of(*t["hints"][0].as_table()), (std::vector<std::string>{"regex", "text"}));

  // In array form, a hook's fires comes first and a hint's keywords list comes first; the
  // positions not given take their defaults.
  read_write(kAdapter + "hooks = {h = ['f']}\nhints = [[['k'], 't']]\n", &m);
  EXPECT_EQ(m.hooks.at("h"), (Hook{"f", {}, false}));
  EXPECT_EQ(m.hints.at(0), (Hint{{"k"}, "t", false}));
}

TEST(ManifestTables, EnvAndInject) {
  Manifest m;
  toml::table t =
      read_write(kAdapter +
                     "[env.home]\ndirection = 'read'\n[env.HOME]\ndirection = 'inject'\n"
                     "value = ''\nchannel = 'c'\n",
                 &m);
  // The env map keeps HOME and home as distinct keys, written in byte order.
  EXPECT_EQ(keys_of(*t["env"].as_table()), (std::vector<std::string>{"HOME", "home"}));
  EXPECT_EQ(keys_of(*t["env"]["home"].as_table()), (std::vector<std::string>{"direction"}));
  // value = '' is present, so it reads as an empty string, not as absent.
  EXPECT_EQ(m.env.at("HOME"), (EnvVar{EnvDirection::kInject, "", "c"}));
  // When no [inject] table was given, none is written.
  EXPECT_EQ(t.get("inject"), nullptr);

  // Unlike an empty session, an empty [inject] table reads as present with default lists and is
  // written back as an empty table.
  t = read_write(kAdapter + "[inject]\n", &m);
  ASSERT_TRUE(m.inject.has_value());
  ASSERT_NE(t["inject"].as_table(), nullptr);
  EXPECT_TRUE(t["inject"].as_table()->empty());

  read_write(kAdapter + "[inject]\nactivity = ['pty', 'http', 'pty']\nidle = ['relay', 'hook']\n",
             &m);
  // The activity list keeps its order and its repeated pty.
  EXPECT_EQ(m.inject->activity, (std::vector<InjectMethod>{InjectMethod::kPty, InjectMethod::kHttp,
                                                           InjectMethod::kPty}));
  EXPECT_EQ(m.inject->idle, (std::vector<InjectMethod>{InjectMethod::kRelay, InjectMethod::kHook}));

  read_write(kAdapter + "inject = []\nenv = {X = ['read']}\n", &m);
  // An empty array reads as the default Inject, and env's array form ['read'] gives a direction
  // with no value and no channel.
  EXPECT_EQ(*m.inject, Inject{});
  EXPECT_EQ(m.env.at("X"), (EnvVar{EnvDirection::kRead, std::nullopt, std::nullopt}));
}

TEST(ManifestTables, HistoryAndDigest) {
  Manifest m;
  toml::table t = read_write(kAdapter + "[history]\nstrategy = 'native'\n", &m);
  // A history with only strategy set writes only strategy.
  EXPECT_EQ(keys_of(*t["history"].as_table()), (std::vector<std::string>{"strategy"}));

  read_write(kAdapter + "history = ['fetcher', 'f', 'l']\n", &m);
  // The history array form fills strategy and two strings; the fourth, optional key stays absent.
  EXPECT_EQ(*m.history, (History{HistoryStrategy::kFetcher, "f", "l", std::nullopt}));

  t = read_write(kAdapter +
                     "[digest]\nextractor = ''\nwindow_turns = 9223372036854775807\n"
                     "arg_truncation = 0\nsprint_collapse = false\n",
                 &m);
  // window_turns at 2^63 - 1 is the largest usize that can still be written as a TOML integer.
  EXPECT_EQ(m.digest->window_turns, 9223372036854775807u);
  EXPECT_EQ(m.digest->sprint_collapse, false);
  // The written value reads back as a 64-bit signed TOML integer equal to INT64_MAX.
  EXPECT_EQ(t["digest"]["window_turns"].value<int64_t>(), INT64_MAX);
  EXPECT_EQ(t["digest"]["sprint_collapse"].value<bool>(), false);

  t = read_write(kAdapter + "digest = ['e', 's']\n", &m);
  // Given in array form, the digest writes only the two keys that were given.
  EXPECT_EQ(keys_of(*t["digest"].as_table()), (std::vector<std::string>{"extractor", "source"}));
}

TEST(ManifestTables, IdentityIdleTranslationAndUpdate) {
  Manifest m;
  toml::table t = read_write(kAdapter + "[identity]\nsession_id_source = 'uuid_inject'\n", &m);
  EXPECT_EQ(keys_of(*t["identity"].as_table()), (std::vector<std::string>{"session_id_source"}));
  read_write(kAdapter + "identity = ['post_spawn']\n", &m);
  // The identity array form fills session_id_source and leaves the second, optional key absent.
  EXPECT_EQ(*m.identity, (Identity{SessionIdSource::kPostSpawn, std::nullopt}));

  // The hyphenated key is the real name of this table; the path keeps its backslashes, space and
  // trailing space byte for byte.
  t = read_write(kAdapter + "[message-idle-translation-binary]\npath = 'C:\\a b\\t.exe '\n", &m);
  EXPECT_EQ(t["message-idle-translation-binary"]["path"].value<std::string>(), "C:\\a b\\t.exe ");
  // The underscore spelling is an unknown table, so it is skipped whole, bad path value included,
  // and no idle translation binary is read.
  read_write(kAdapter + "[message_idle_translation_binary]\npath = 1\n", &m);
  EXPECT_FALSE(m.idle_translation_binary.has_value());

  t = read_write(kAdapter + "[update]\navenue = 'delegated'\n", &m);
  // With only avenue given, self_verifies and version_check are still written.
  EXPECT_EQ(keys_of(*t["update"].as_table()),
            (std::vector<std::string>{"avenue", "self_verifies", "version_check"}));
  read_write(kAdapter + "update = ['file_pull']\n", &m);
  EXPECT_EQ(m.update->avenue, UpdateAvenue::kFilePull);
  // The avenue also reads from the variant's table form, and command = '' stays an empty string.
  read_write(kAdapter + "update = {avenue = {gh_release = {}}, command = ''}\n", &m);
  EXPECT_EQ(m.update->avenue, UpdateAvenue::kGhRelease);
  EXPECT_EQ(m.update->command, "");
}

TEST(ManifestTables, Adapter) {
  Manifest m;
  toml::table t = read_write(kAdapterSection + "author = 'me'\nhostable_types = []\n", &m);
  // Neither author nor hostable_types shows up in the written adapter. kind, never given, is
  // written as its default harness.
  EXPECT_EQ(keys_of(*t["adapter"].as_table()),
            (std::vector<std::string>{"kind", "min_qor_core_version", "name", "version"}));
  EXPECT_EQ(t["adapter"]["kind"].value<std::string>(), "harness");

  t = read_write(kAdapterSection +
                     "kind = 'shell'\nshortcut_basename = ''\nhost_binaries = ['b', 'a']\n"
                     "[shell]\nspawn = ''\n",
                 &m);
  EXPECT_EQ(m.adapter.kind, AdapterKind::kShell);
  EXPECT_EQ(t["adapter"]["kind"].value<std::string>(), "shell");
  // shortcut_basename is written even when empty, and host_binaries keeps the order it was given
  // in, not a sorted one.
  EXPECT_EQ(t["adapter"]["shortcut_basename"].value<std::string>(), "");
  EXPECT_EQ(m.adapter.host_binaries, (std::vector<std::string>{"b", "a"}));

  read_write("adapter = ['n', 'shell', '1', '0']\n[shell]\nspawn = ''\n", &m);
  // The four positions are name, kind, version and min_qor_core_version; the three trailing fields
  // keep their defaults.
  EXPECT_EQ(m.adapter, (Adapter{"n", AdapterKind::kShell, "1", "0", {}, std::nullopt, {}}));
}

}  // namespace
}  // namespace qor::manifest
