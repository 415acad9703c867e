/*
 * Pins each cross-table rule, with its exact message, through parse_manifest. Documents come from
 * two helpers: a shell adapter with a [shell] table, and a harness adapter declared inline without
 * a kind. outcome folds every result into one string, so a table of cases can compare successes,
 * parse failures and validation failures alike. The cases follow the rules' order, then check that
 * only the first broken rule is reported and that a reading error stops before validation.
 */
#include "manifest/validation.h"

#include <string>

#include <gtest/gtest.h>

namespace qor::manifest {
namespace {

// A shell adapter named x with `rest` after its [shell] table.
std::string shell_adapter(const std::string& rest) {
  // The fixed lines end inside [shell], so keys at the start of `rest` join that table, while a
  // header such as [shell.tunnel] starts a subtable.
  return "[adapter]\nname = 'x'\nkind = 'shell'\nversion = '1'\nmin_qor_core_version = '0'\n"
         "[shell]\nspawn = 's'\n" +
         rest;
}

// A harness adapter named x with `rest` at the root.
std::string harness_adapter(const std::string& rest) {
  // No kind key is given; the expected "ok" for harness_adapter("") and the harness message for an
  // added [shell] show that its absence reads as a harness.
  return "adapter = {name = 'x', version = '1', min_qor_core_version = '0'}\n" + rest;
}

// The Validation message of parse_manifest, "ok", or "parse: <message>".
std::string outcome(const std::string& doc) {
  // A parse error returns its TOML message after a "parse: " prefix. Any other error must be a
  // Validation error, checked here so a wrong kind fails the test even when the text matches.
  auto r = parse_manifest(doc);
  if (r.ok()) return "ok";
  if (r.error().kind() == ManifestError::Kind::kParse)
    return "parse: " + r.error().parse_error().message;
  EXPECT_EQ(r.error().kind(), ManifestError::Kind::kValidation);
  return r.error().text();
}

TEST(ManifestValidation, RulesInOrder) {
  // One document and the exact string outcome must return for it.
  struct Case {
    std::string doc;
    std::string result;
  };
  // Messages shared by several cases, kept whole because the comparison is exact.
  const std::string tunnel_rule =
      "[shell.tunnel]: `protocol` label needs `enable = true` \u2014 the label only describes an "
      "enabled tunnel's opaque wire";
  const std::string digest_source_rule =
      "[digest] needs `source` (own-source) or a [history] `locate_template` to read from (a "
      "log-less adapter pushes via `api digest-entry` and declares no [digest])";
  // Several cases pin ordering. With kind = 'shell' and an empty version, the version rule wins
  // over the missing [shell] table. Capability b is written first yet a is reported, and env.B
  // beats env.a because 'B' (0x42) sorts before 'a' (0x61) byte by byte. A blank extractor is
  // reported before window_turns = 0. Empty strings such as fetcher, repo, source and
  // locate_template satisfy the presence rules, while the idle-translation path " \t" counts as
  // blank.
  const Case cases[] = {
      // 1 and 2: name and version, empty after trimming Unicode white space.
      {"adapter = {name = '   ', version = '', min_qor_core_version = '0'}",
       "adapter.name must not be empty"},
      {"adapter = {name = \"\\u3000\\t\\n\", version = '1', min_qor_core_version = '0'}",
       "adapter.name must not be empty"},
      {"adapter = {name = \"\\u200b\", version = '1', min_qor_core_version = '0'}", "ok"},
      {"adapter = {name = 'x', version = ' ', min_qor_core_version = '0'}",
       "adapter 'x': version must not be empty"},
      {"adapter = {name = '  x', version = \"\\u00a0\", min_qor_core_version = '0'}",
       "adapter '  x': version must not be empty"},
      {"adapter = {name = 'x', kind = 'shell', version = '', min_qor_core_version = '0'}",
       "adapter 'x': version must not be empty"},
      // 3: kind and shell table.
      {"adapter = {name = 'x', kind = 'shell', version = '1', min_qor_core_version = '0'}",
       "shell adapter 'x' is missing its [shell] section"},
      {harness_adapter("[shell]\nspawn = 's'\n"),
       "harness adapter 'x' must not declare a [shell] section (set kind = \"shell\")"},
      {harness_adapter(""), "ok"},
      // 4: tunnel label.
      {shell_adapter("[shell.tunnel]\nprotocol = ''\n"), tunnel_rule},
      {shell_adapter("[shell.tunnel]\nprotocol = ''\nenable = true\n"), "ok"},
      // 5: capabilities, in byte order of the name.
      {shell_adapter(
           "[shell.capabilities.b]\nclass_key = 'k'\n[shell.capabilities.a]\nclass_key = ''\n"),
       "[shell.capabilities.a]: `class_key` needs a gated `require_approval` (remembered|always) "
       "\u2014 a class key only scopes a grant"},
      {shell_adapter("[shell.capabilities.a]\nclass_key = 'k'\nrequire_approval = 'remembered'\n"
                     "[shell.capabilities.b]\nclass_key = 'k'\nrequire_approval = 'always'\n"),
       "ok"},
      // 6: history strategies.
      {harness_adapter("[history]\nstrategy = 'fetcher'\n"),
       "[history] strategy = \"fetcher\" requires `fetcher`"},
      {harness_adapter("[history]\nstrategy = 'fetcher'\nfetcher = ''\n"), "ok"},
      {harness_adapter("[history]\nstrategy = 'locate_normalize'\nlocate_template = 'l'\n"),
       "[history] strategy = \"locate_normalize\" requires both `locate_template` and "
       "`normalize_command`"},
      {harness_adapter("[history]\nstrategy = 'native'\n"), "ok"},
      // 7: digest.
      {harness_adapter("[digest]\nextractor = ' '\nwindow_turns = 0\n"),
       "[digest] requires a non-empty `extractor` command"},
      {harness_adapter("[digest]\nextractor = 'e'\nwindow_turns = 0\n"), digest_source_rule},
      {harness_adapter("[digest]\nextractor = 'e'\n[history]\nstrategy = 'native'\n"),
       digest_source_rule},
      {harness_adapter("[digest]\nextractor = 'e'\n[history]\nstrategy = 'fetcher'\nfetcher = 'f'\n"
                       "locate_template = ''\n"),
       "ok"},
      {harness_adapter(
           "[digest]\nextractor = 'e'\nsource = 's'\nwindow_turns = 0\narg_truncation = 0\n"),
       "[digest] `window_turns` must be greater than 0"},
      {harness_adapter("[digest]\nextractor = 'e'\nsource = ''\n"), "ok"},
      // 8: idle translation path.
      {harness_adapter("[message-idle-translation-binary]\npath = ''\n"),
       "[message-idle-translation-binary] `path` must be non-empty (omit the table entirely for no "
       "translation binary)"},
      {harness_adapter("[message-idle-translation-binary]\npath = \" \\t\"\n"),
       "[message-idle-translation-binary] `path` must be non-empty (omit the table entirely for no "
       "translation binary)"},
      // 9: env, in byte order of the name.
      {harness_adapter("[env.a]\ndirection = 'inject'\n[env.B]\ndirection = 'inject'\n"),
       "[env.B] direction = \"inject\" requires a `value`"},
      {harness_adapter("[env.a]\ndirection = 'inject'\nvalue = ''\n[env.b]\ndirection = 'read'\n"),
       "ok"},
      // 10: update avenues.
      {harness_adapter("[update]\navenue = 'delegated'\n"),
       "[update] avenue = \"delegated\" requires `command`"},
      {harness_adapter("[update]\navenue = 'file_pull'\nsigning_key = 'k'\n"),
       "[update] avenue = \"file_pull\" requires `repo`"},
      {harness_adapter("[update]\navenue = 'file_pull'\nrepo = 'r'\n"),
       "[update] avenue = \"file_pull\" requires `signing_key` (adapter content signing)"},
      {harness_adapter("[update]\navenue = 'gh_release'\n"),
       "[update] avenue = \"gh_release\" requires `repo` (the user/repo whose GitHub releases ship "
       "updates)"},
      {harness_adapter("[update]\navenue = 'gh_release'\nrepo = ''\n"), "ok"},
      // Only the first broken rule is reported.
      {shell_adapter("[shell.capabilities.c]\nclass_key = 'k'\n[env.E]\ndirection = 'inject'\n"),
       "[shell.capabilities.c]: `class_key` needs a gated `require_approval` (remembered|always) "
       "\u2014 a class key only scopes a grant"},
      // A reading error is a Parse error; validation does not run.
      {"adapter = {name = '', min_qor_core_version = '0'}", "parse: missing field `version`"},
  };
  // SCOPED_TRACE names the failing document, since every case shares this one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(outcome(c.doc), c.result);
  }
}

// validate_manifest takes a const reference: comparing against a copy taken beforehand confirms
// the value is unchanged, and the error equals one built directly from the same message.
TEST(ManifestValidation, ValidateAloneChangesNothingAndReportsTheSameRule) {
  auto r = Manifest::deserialize_text(harness_adapter("[update]\navenue = 'delegated'\n"));
  ASSERT_TRUE(r.ok());
  const Manifest before = r.value();
  auto v = validate_manifest(r.value());
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(),
            ManifestError::validation("[update] avenue = \"delegated\" requires `command`"));
  EXPECT_EQ(r.value(), before);
}

// debug_text escapes quotes and backslashes in the message, and a parse error's text also carries
// the key path and position.
TEST(ManifestError, DebugTexts) {
  EXPECT_EQ(ManifestError::validation("adapter.name must not be empty").debug_text(),
            "Validation(\"adapter.name must not be empty\")");
  EXPECT_EQ(ManifestError::unknown_profile("a\"b\\c").debug_text(),
            "UnknownProfile(\"a\\\"b\\\\c\")");
  auto parsed = parse_manifest("[adapter]\nname = 1\n");
  ASSERT_FALSE(parsed.ok());
  // Column 8 is where the `1` sits in `name = 1`; an integer where a string is expected is a
  // reading error, so it is reported as Parse.
  EXPECT_EQ(parsed.error().debug_text(),
            "Parse(TomlError { message: \"invalid type: integer `1`, expected a string\", key: "
            "\"adapter.name\", line: 2, column: 8 })");
}

}  // namespace
}  // namespace qor::manifest
