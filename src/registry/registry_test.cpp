/*
 * Tests the adapter registry on a temporary home folder. Registration in copy mode stores the
 * manifest, the whole strings folder and a record. Registration in pointer mode stores only the
 * record. The tests also cover the record file's exact format and its refusals, and resolution of
 * an "adapter[:profile]" spec into a record plus a manifest with the profile applied. Failures are
 * compared by their debug_text, so message changes surface here. Snapshots of the file tree check
 * that refused calls write nothing.
 */
#include "registry/registry.h"

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "common/text.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::registry {
namespace {
namespace fs = std::filesystem;
using manifest::AdapterKind;
using manifest::ShellApproval;
using testutil::read_file;
using testutil::snapshot;
using testutil::TempDir;
using testutil::write_file;
using Kind = RegistryError::Kind;

// Compared byte for byte against the stored copy, so the leading comment line shows the manifest
// is stored as written, not re-serialised.
constexpr const char* kMockManifest = R"(# the scenario's adapter
[adapter]
name = "mock-shell"
kind = "shell"
version = "0.1.0"
min_qor_core_version = "0.1.0"

[shell]
spawn = "true"

[shell.drive]
types = ["stick"]
)";

// A shell adapter's manifest; `extra` comes first, so its keys are top-level.
std::string manifest_named(const std::string& name, const std::string& extra = "") {
  // `name` is spliced in raw, so callers pass it already quoted (for example "\"s\""). This lets
  // them pass names the validator refuses, such as "\"  \"".
  return extra + "\n[adapter]\nname = " + name +
         "\nkind = \"shell\"\nversion = \"1\"\nmin_qor_core_version = \"1\"\n"
         "[shell]\nspawn = \"true\"\n";
}

// The same refusal text as the pointer tests, expected inside BadStringPointer(...).
std::string pointer_refusal(const std::string& p) {
  return "pointer '" + p +
         "' must be a relative path inside the strings/ dir (no absolute paths, no `..` "
         "traversal)";
}

// Each test gets a fresh TempDir, holding the registry root under adapters/ and the source folders
// under srcs/.
class Registry : public ::testing::Test {
 protected:
  Path home() const { return dir_.path(); }
  Path root() const { return home() / "adapters"; }
  // path_from_utf8 lets test names containing non-ASCII or odd bytes become the intended folder
  // name.
  Path src(const std::string& name) const { return home() / "srcs" / path_from_utf8(name); }

  // Writes a source folder with `manifest` and the given strings files.
  Path make_source(const std::string& name, const std::string& manifest,
                   std::map<std::string, std::string> strings = {}) const {
    write_file(src(name) / "manifest.toml", manifest);
    for (const auto& [file, bytes] : strings) write_file(src(name) / "strings" / file, bytes);
    return src(name);
  }

  // The default `now` of 1000 becomes registered_at_ms in the record.
  ResolvedAdapter must_register(const Path& source, uint64_t now = 1000) const {
    auto r = register_adapter(root(), source, now);
    EXPECT_TRUE(r.ok()) << r.error().debug_text();
    return std::move(r).value();
  }

  // Returns an empty string on an unexpected success, so the caller's comparison fails too,
  // alongside the EXPECT.
  std::string must_fail(RegistryResult<ResolvedAdapter> r) const {
    EXPECT_FALSE(r.ok());
    return r.ok() ? "" : r.error().debug_text();
  }

 private:
  TempDir dir_;
};

// ---- Registration -----------------------------------------------------------------

TEST_F(Registry, CopyModeStoresManifestStringsAndRecord) {
  const Path source = make_source("mock-shell", kMockManifest);
  const ResolvedAdapter got = must_register(source);
  EXPECT_EQ(got.record, (AdapterRecord{"mock-shell", AdapterKind::kShell, RecordMode::kCopy,
                                       path_text(source), 1000, true}));
  EXPECT_EQ(got.manifest.adapter.name, "mock-shell");
  // The record's source_dir is written through debug_quote, so any character in the path survives
  // the round trip.
  EXPECT_EQ(read_file(root() / "mock-shell" / "record.toml"),
            "name = \"mock-shell\"\nkind = \"shell\"\nmode = \"copy\"\nsource_dir = " +
                debug_quote(path_text(source)) + "\nregistered_at_ms = 1000\nactive = true\n");
  // With no strings folder in the source, copy mode stores just the manifest and the record.
  EXPECT_EQ(snapshot(root()),
            (std::map<std::string, std::string>{
                {"mock-shell", "<dir>"},
                {"mock-shell/manifest.toml", kMockManifest},
                {"mock-shell/record.toml", read_file(root() / "mock-shell" / "record.toml")},
            }));

  // With a strings folder, and a file update avenue: copy mode, strings copied.
  const Path with_strings =
      make_source("strings",
                  manifest_named("\"s\"",
                                 "strings.hello = { file = \"en/hello.txt\" }\n"
                                 "[update]\navenue = \"file_pull\"\nrepo = \"r\"\n"
                                 "signing_key = \"k\"\n"),
                  {{"en/hello.txt", "hello"}, {"unused.txt", "u"}});
  // A file_pull update avenue selects copy mode.
  EXPECT_EQ(must_register(with_strings).record.mode, RecordMode::kCopy);
  EXPECT_EQ(read_file(root() / "s" / "manifest.toml"), read_file(with_strings / "manifest.toml"));
  EXPECT_EQ(read_file(root() / "s" / "strings" / "en" / "hello.txt"), "hello");
  // unused.txt is named by no pointer yet is copied, so the whole strings folder is copied, not
  // only the files the pointers name.
  EXPECT_EQ(read_file(root() / "s" / "strings" / "unused.txt"), "u");
}

TEST_F(Registry, PointerModeKeepsOnlyTheRecord) {
  // The delegated and gh_release avenues both select pointer mode, in which the manifest stays in
  // the source folder.
  const std::pair<const char*, const char*> avenues[] = {
      {"d", "avenue = \"delegated\"\ncommand = \"up\"\n"},
      {"g", "avenue = \"gh_release\"\nrepo = \"u/r\"\n"},
  };
  for (const auto& [name, update] : avenues) {
    const Path source = make_source(
        name, manifest_named(std::string("\"") + name + "\"", std::string("[update]\n") + update),
        {{"x.txt", "x"}});
    EXPECT_EQ(must_register(source).record.mode, RecordMode::kPointer);
    // In pointer mode the adapter's folder holds only record.toml.
    EXPECT_EQ(snapshot(root() / name),
              (std::map<std::string, std::string>{
                  {"record.toml", read_file(root() / name / "record.toml")}}));
  }
}

TEST_F(Registry, SourceDirOfAnyCharactersIsStoredAndFoundAgain) {
  // Each name must survive storage in record.toml and a later load and resolve.
  const std::string folders[] = {
#ifdef _WIN32
      "quote'apos back",  // a Windows name holds no '"', '\\' or control character
#else
      "quote\"back\\slash",
      "ctl\x01\ttab\nnl",
#endif
      "caf\xC3\xA9-\xE2\x82\xAC",
  };
  for (const std::string& folder : folders) {
    const Path source = make_source(
        folder, manifest_named("\"p\"", "[update]\navenue = \"delegated\"\ncommand = \"c\"\n"));
    const ResolvedAdapter reg = must_register(source);
    EXPECT_EQ(reg.record.source_dir, path_text(source));
    // Loaded by the manifest's adapter name "p", not by the source folder's name.
    auto loaded = load_record(root(), "p");
    ASSERT_TRUE(loaded.ok()) << loaded.error().debug_text();
    EXPECT_EQ(*loaded, reg.record);
    // Pointer mode reads the manifest back through the stored source_dir.
    auto resolved = resolve_adapter(root(), "p");
    ASSERT_TRUE(resolved.ok()) << resolved.error().debug_text();
    EXPECT_EQ(resolved->manifest, reg.manifest);
  }
#ifndef _WIN32
  // A path unit without a Unicode form becomes U+FFFD (POSIX: a name whose
  // bytes are not UTF-8).
  // The strings are still tested and copied from the folder itself, not from
  // the folder that the replaced text happens to name.
  const Path odd = make_source(
      "bad\xFF", manifest_named("\"odd\"", "strings.k = { file = \"k\" }\n"), {{"k", "real"}});
  // A decoy in the folder whose name equals the replacement text; reading it would give "decoy".
  write_file(src("bad\xEF\xBF\xBD") / "strings" / "k", "decoy");
  // On POSIX the invalid byte is stored as U+FFFD, so the recorded source_dir names the decoy
  // folder.
  EXPECT_EQ(must_register(odd).record.source_dir, (home() / "srcs").string() + "/bad\xEF\xBF\xBD");
  // "real" proves registration read from the original path, not from the stored text.
  EXPECT_EQ(read_file(root() / "odd" / "strings" / "k"), "real");
#endif
}

// The source may be a manifest file; the record then keeps its containing folder as source_dir.
TEST_F(Registry, ManifestFileOfAnotherName) {
  write_file(src("f") / "custom.toml",
             manifest_named("\"f\"", "[update]\navenue = \"delegated\"\ncommand = \"c\"\n"));
  const ResolvedAdapter reg = must_register(src("f") / "custom.toml");
  EXPECT_EQ(reg.record.source_dir, path_text(src("f")));
  // Resolution reads manifest.toml in the source folder, which is not there.
  EXPECT_EQ(must_fail(resolve_adapter(root(), "f")),
            "DeferredManifest { adapter: \"f\", dir: " + debug_quote(path_text(src("f"))) + " }");
  // Once manifest.toml exists in that folder, resolution succeeds.
  write_file(src("f") / "manifest.toml", manifest_named("\"f\""));
  EXPECT_TRUE(resolve_adapter(root(), "f").ok());
}

TEST_F(Registry, FailuresBeforeAnythingIsWritten) {
  // rfind(prefix, 0) == 0 tests that the debug text starts with the prefix.
  const std::string missing = must_fail(register_adapter(root(), src("none"), 1));
  EXPECT_EQ(missing.rfind("Io(IoError { kind: NotFound", 0), 0u) << missing;

  // A name of only spaces is refused as empty during manifest validation.
  make_source("empty-name", manifest_named("\"  \""));
  EXPECT_EQ(must_fail(register_adapter(root(), src("empty-name"), 1)),
            R"(Manifest(Validation("adapter.name must not be empty")))");

  // `a` sorts before `b`, so the missing-file failure for a is reported, not b's `..` refusal.
  make_source("bad-ptr", manifest_named("\"bp\"", R"(
[strings]
b = { file = "../b.txt" }
a = { file = "missing.txt" }
)"),
              {{"x.txt", "x"}});
  EXPECT_EQ(must_fail(register_adapter(root(), src("bad-ptr"), 1)),
            "BadStringPointer(" +
                debug_quote("pointer 'missing.txt' names a file that does not exist at " +
                            path_text(src("bad-ptr") / "strings" / "missing.txt")) +
                ")");

  // Profiles are tested after the top-level strings, in name order.
  make_source("bad-profile", manifest_named("\"bpr\"", R"(
[strings]
ok = { file = "x.txt" }
[profiles.z.strings]
p = { file = "/z" }
[profiles.b.strings.deep]
p = { file = "C:\\b" }
[profiles.a]
strings = "not a table"
)"),
              {{"x.txt", "x"}});
  EXPECT_EQ(must_fail(register_adapter(root(), src("bad-profile"), 1)),
            "BadStringPointer(" + debug_quote(pointer_refusal("C:\\b")) + ")");

  // A pointer led out of the strings folder by a link.
  if (!testutil::no_symlinks()) {
    make_source("leak", manifest_named("\"leak\"", "strings.k = { file = \"key\" }\n"));
    write_file(home() / "secret", "secret");
    fs::create_directories(src("leak") / "strings");
    fs::create_symlink(home() / "secret", src("leak") / "strings" / "key");
    EXPECT_EQ(must_fail(register_adapter(root(), src("leak"), 1)),
              "BadStringPointer(" + debug_quote(pointer_refusal("key")) + ")");
  }

  // None of these failures created even the registry root.
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(Registry, RefusedAdapterNamesMakeNothing) {
  const std::string names[] = {"\".\"",   "\"..\"",        "\"a/b\"",         "\"a\\\\b\"",
                               "\"a:b\"", "\"a\\u0000b\"", "\"../../escape\""};
  for (const std::string& name : names) {
    TempDir other;
    const Path source = other.path() / "src";
    write_file(source / "manifest.toml", manifest_named(name));
    const auto before = snapshot(home());
    auto r = register_adapter(root(), source, 1);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().kind(), Kind::kBadRecord) << r.error().debug_text();
    EXPECT_EQ(snapshot(home()), before) << name;
    // Registration must not write into the source either.
    EXPECT_EQ(snapshot(other.path()).size(), 2u) << name;  // src and its manifest only
  }
}

// Re-registration merges the strings into the stored folder and leaves user profile files alone.
TEST_F(Registry, ReRegistrationReplacesRecordAndKeepsOldStrings) {
  const Path source = make_source("a", manifest_named("\"a\""), {{"old.txt", "old"}});
  must_register(source, 1000);
  write_file(root() / "a" / "profiles" / "mine.toml", "[shell]\n");
  fs::remove(source / "strings" / "old.txt");
  write_file(source / "strings" / "new.txt", "new");
  const ResolvedAdapter again = must_register(source, 2000);
  EXPECT_EQ(again.record.registered_at_ms, 2000u);
  EXPECT_EQ(load_record(root(), "a")->registered_at_ms, 2000u);
  // old.txt was removed from the source but remains stored, because files are copied over and
  // never pruned.
  EXPECT_EQ(read_file(root() / "a" / "strings" / "old.txt"), "old");
  EXPECT_EQ(read_file(root() / "a" / "strings" / "new.txt"), "new");
  EXPECT_EQ(read_file(root() / "a" / "profiles" / "mine.toml"), "[shell]\n");

  // A copy that fails leaves the earlier record whole: the record comes last.
  if (auto why = testutil::no_symlinks()) GTEST_SKIP() << "the failing copy: " << *why;
  write_file(home() / "secret", "secret");
  // No pointer names this link, so the pointer check passes; the copy itself refuses the link with
  // an InvalidData error.
  fs::create_symlink(home() / "secret", source / "strings" / "leak.txt");
  const std::string e = must_fail(register_adapter(root(), source, 3000));
  EXPECT_EQ(e.rfind("Io(IoError { kind: InvalidData", 0), 0u) << e;
  // The record is written last, so the failed copy leaves the time of the previous registration.
  EXPECT_EQ(load_record(root(), "a")->registered_at_ms, 2000u);
  // The refused link is not copied into the stored strings.
  EXPECT_FALSE(fs::exists(root() / "a" / "strings" / "leak.txt"));
}

// ---- Records ------------------------------------------------------------------------

TEST_F(Registry, LoadRecordFailures) {
  // A folder without record.toml counts as not registered, not as an I/O failure.
  fs::create_directories(root() / "empty");
  EXPECT_EQ(load_record(root(), "empty").error().debug_text(), R"(NotRegistered("empty"))");

  // In order: `active` missing, a mode not spelled in lower case, a negative time, and a name that
  // could not be a folder. Each gives BadRecord with the folder name.
  const std::string bad[] = {
      "name = 'x'\nkind = 'shell'\nmode = 'copy'\nsource_dir = 'd'\nregistered_at_ms = 1\n",
      "name = 'x'\nkind = 'shell'\nmode = 'Copy'\nsource_dir = 'd'\nregistered_at_ms = 1\n"
      "active = true\n",
      "name = 'x'\nkind = 'shell'\nmode = 'copy'\nsource_dir = 'd'\nregistered_at_ms = -1\n"
      "active = true\n",
      // A name that could not be a registry folder.
      "name = '../x'\nkind = 'shell'\nmode = 'copy'\nsource_dir = 'd'\nregistered_at_ms = 1\n"
      "active = true\n",
  };
  for (const auto& text : bad) {
    // write_file makes b/ first, so only the record's content varies between cases.
    write_file(record_path(root(), "b"), text);
    EXPECT_EQ(load_record(root(), "b").error().debug_text(), R"(BadRecord("b"))") << text;
  }

  // A byte that is not valid UTF-8 fails while reading, which surfaces as Io rather than
  // BadRecord.
  write_file(record_path(root(), "bin"), "name = '\xFF'\n");
  EXPECT_EQ(load_record(root(), "bin").error().kind(), Kind::kIo);
  // A folder where the record file should be is also an Io failure.
  fs::create_directories(record_path(root(), "folder"));
  EXPECT_EQ(load_record(root(), "folder").error().kind(), Kind::kIo);

  // The name in the file wins over the folder's.
  write_file(record_path(root(), "c"),
             "name = 'other'\nkind = 'harness'\nmode = 'copy'\nsource_dir = 'd'\n"
             "registered_at_ms = 1\nactive = true\nextra = 1\n");
  EXPECT_EQ(load_record(root(), "c")->name, "other");
}

// A time above INT64_MAX cannot be a TOML integer, so the write is refused with a message starting
// "a: ", and no file is made.
TEST_F(Registry, WriteRecordRefusesWhatItCannotWrite) {
  fs::create_directories(root() / "a");
  AdapterRecord r{"a", AdapterKind::kHarness,   RecordMode::kCopy,
                  "d", uint64_t{INT64_MAX} + 1, true};
  auto w = write_record(root(), r);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().kind(), Kind::kBadRecord);
  EXPECT_EQ(w.error().text().rfind("a: ", 0), 0u) << w.error().text();
  EXPECT_FALSE(fs::exists(record_path(root(), "a")));

  r.registered_at_ms = 1;
  // The name ".." is refused before any path is built from it.
  r.name = "..";
  EXPECT_EQ(write_record(root(), r).error().kind(), Kind::kBadRecord);
  EXPECT_FALSE(fs::exists(root() / "record.toml"));
}

// ---- Resolution ---------------------------------------------------------------------

TEST_F(Registry, ResolvesByNameWithoutWriting) {
  const ResolvedAdapter reg = must_register(make_source("mock-shell", kMockManifest));
  const auto before = snapshot(home());
  auto got = resolve_adapter(root(), "mock-shell");
  ASSERT_TRUE(got.ok()) << got.error().debug_text();
  EXPECT_EQ(got->record, reg.record);
  EXPECT_EQ(got->manifest, reg.manifest);
  ASSERT_TRUE(got->manifest.shell.has_value());
  EXPECT_EQ(got->manifest.shell->drive.types, std::vector<std::string>{"stick"});

  EXPECT_EQ(must_fail(resolve_adapter(root(), "nobody")), R"(NotRegistered("nobody"))");
  // A trailing colon asks for the empty profile, which is not found; it is not read as the bare
  // adapter.
  EXPECT_EQ(must_fail(resolve_adapter(root(), "mock-shell:")), R"(ProfileNotFound(""))");
  // The spec splits at the first colon, so the profile name is "a:b".
  EXPECT_EQ(must_fail(resolve_adapter(root(), "mock-shell:a:b")), R"(ProfileNotFound("a:b"))");
  EXPECT_EQ(must_fail(resolve_adapter(root(), "mock-shell:fast")), R"(ProfileNotFound("fast"))");
  EXPECT_EQ(snapshot(home()), before);

  // An inactive record is not registered.
  std::string text = read_file(record_path(root(), "mock-shell"));
  // 13 is the length of "active = true".
  text.replace(text.find("active = true"), 13, "active = false");
  write_file(record_path(root(), "mock-shell"), text);
  EXPECT_EQ(must_fail(resolve_adapter(root(), "mock-shell")), R"(NotRegistered("mock-shell"))");
}

// Each decoy sits where a refused name would lead if it were joined into a path. For example,
// "a:../x" would reach adapters/a/profiles/../x.toml, which is the decoy a/x.toml, and would
// succeed. The expected failures show the decoys were never used.
TEST_F(Registry, RefusedNamesInASpecReadNothing) {
  must_register(make_source("a", manifest_named("\"a\"")));
  // Files a built path would reach if the names were used.
  write_file(root() / "record.toml", read_file(record_path(root(), "a")));
  write_file(home() / "outside" / "record.toml", read_file(record_path(root(), "a")));
  write_file(root() / "a" / "x.toml", "[shell]\nrequire_approval = \"always\"\n");
  const auto before = snapshot(home());
  const std::pair<const char*, const char*> cases[] = {
      {"", R"(NotRegistered(""))"},
      {":p", R"(NotRegistered(""))"},
      {".", R"(NotRegistered("."))"},
      {"..", R"(NotRegistered(".."))"},
      {"../outside", R"(NotRegistered("../outside"))"},
      {"..\\outside", R"(NotRegistered("..\\outside"))"},
      {"a:../x", R"(ProfileNotFound("../x"))"},
      {"a:..\\x", R"(ProfileNotFound("..\\x"))"},
      {"a:.", R"(ProfileNotFound("."))"},
      {"a:..", R"(ProfileNotFound(".."))"},
  };
  for (const auto& [adapter_spec, text] : cases) {
    EXPECT_EQ(must_fail(resolve_adapter(root(), adapter_spec)), text) << adapter_spec;
  }
  // A NUL inside a name or profile is refused like any other invalid name.
  EXPECT_EQ(load_record(root(), std::string("a\0b", 3)).error().kind(), Kind::kNotRegistered);
  EXPECT_EQ(load_user_profile(root(), "a", std::string("x\0", 2)).error().kind(),
            Kind::kProfileNotFound);
  EXPECT_EQ(snapshot(home()), before);
}

TEST_F(Registry, ManifestLoadFailures) {
  must_register(make_source(
      "p", manifest_named("\"p\"", "[update]\navenue = \"delegated\"\ncommand = \"c\"\n")));
  fs::remove_all(src("p"));
  // In pointer mode, a removed source folder gives DeferredManifest, naming the recorded folder.
  EXPECT_EQ(must_fail(resolve_adapter(root(), "p")),
            "DeferredManifest { adapter: \"p\", dir: " + debug_quote(path_text(src("p"))) + " }");

  must_register(make_source("c", manifest_named("\"c\"")));
  // In copy mode the stored manifest is validated again at each resolve.
  write_file(stored_manifest_path(root(), "c"), manifest_named("\"\""));
  EXPECT_EQ(must_fail(resolve_adapter(root(), "c")),
            R"(Manifest(Validation("adapter.name must not be empty")))");
  fs::remove(stored_manifest_path(root(), "c"));
  EXPECT_EQ(must_fail(resolve_adapter(root(), "c")).rfind("Io(IoError { kind: NotFound", 0), 0u);
}

// A record copied under another folder names "real". The manifest comes from that adapter, while
// the user profile is read from the alias folder named in the spec.
TEST_F(Registry, CopyRecordOfAnotherNameReadsThatFolder) {
  must_register(make_source("real", manifest_named("\"real\"")));
  fs::create_directories(root() / "alias");
  fs::copy_file(record_path(root(), "real"), record_path(root(), "alias"));
  write_file(root() / "alias" / "profiles" / "strict.toml",
             "[shell]\nrequire_approval = \"always\"\n");
  auto got = resolve_adapter(root(), "alias:strict");
  ASSERT_TRUE(got.ok()) << got.error().debug_text();
  EXPECT_EQ(got->record.name, "real");
  EXPECT_EQ(got->manifest.shell->require_approval, ShellApproval::kAlways);
}

TEST_F(Registry, ShippedProfilesComeBeforeUserFiles) {
  must_register(make_source("a", manifest_named("\"a\"", R"(
[profiles.strict.shell]
require_approval = "remembered"
[profiles."x:y".shell]
require_approval = "always"
)")));
  // Same name as a shipped profile: the file is never read, even when broken.
  write_file(root() / "a" / "profiles" / "strict.toml", "this is = = not toml");
  auto shipped = resolve_adapter(root(), "a:strict");
  ASSERT_TRUE(shipped.ok()) << shipped.error().debug_text();
  EXPECT_EQ(shipped->manifest.shell->require_approval, ShellApproval::kRemembered);
  // Once applied, a profile's manifest carries no profiles of its own.
  EXPECT_TRUE(shipped->manifest.profiles.empty());

  // A shipped name may hold what a file name may not.
  auto colon = resolve_adapter(root(), "a:x:y");
  ASSERT_TRUE(colon.ok()) << colon.error().debug_text();
  EXPECT_EQ(colon->manifest.shell->require_approval, ShellApproval::kAlways);

  // User profile files.
  write_file(root() / "a" / "profiles" / "broken.toml", "this is = = not toml");
  // A user profile that fails to parse is reported as BadRecord, with its profiles/ path.
  EXPECT_EQ(must_fail(resolve_adapter(root(), "a:broken")), R"(BadRecord("profiles/broken"))");
  write_file(root() / "a" / "profiles" / "always.toml", "[shell]\nrequire_approval = 'always'\n");
  auto user = resolve_adapter(root(), "a:always");
  ASSERT_TRUE(user.ok()) << user.error().debug_text();
  EXPECT_EQ(user->manifest.shell->require_approval, ShellApproval::kAlways);

  // The overlay's refusal comes back as Manifest.
  write_file(root() / "a" / "profiles" / "lax.toml", "[shell]\nover_cap = 'approve'\n");
  EXPECT_EQ(
      must_fail(resolve_adapter(root(), "a:lax")),
      R"~(Manifest(Validation("profile loosens a consent floor: over_cap Approve is laxer than parent Reject (tighten-only)")))~");

  // Without a profile the manifest keeps its shipped profiles.
  EXPECT_EQ(resolve_adapter(root(), "a")->manifest.profiles.size(), 2u);
}

// Everything after the first colon is the profile; the adapter part may be empty.
TEST(AdapterSpec, SplitsAtTheFirstColon) {
  using Split = std::pair<std::string_view, std::optional<std::string_view>>;
  EXPECT_EQ(split_adapter_spec("mock-shell"), (Split{"mock-shell", std::nullopt}));
  EXPECT_EQ(split_adapter_spec("a:"), (Split{"a", ""}));
  EXPECT_EQ(split_adapter_spec("a:b:c"), (Split{"a", "b:c"}));
  EXPECT_EQ(split_adapter_spec(":b"), (Split{"", "b"}));
}

// Dots are allowed except in exactly "." or "..", and surrounding spaces are kept as part of the
// name.
TEST(RegistryName, Rule) {
  for (const char* ok : {"mock-shell", "a.b", "...", " x ", "caf\xC3\xA9"}) {
    EXPECT_TRUE(is_registry_name(ok)) << ok;
  }
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("a\\b"),
                               std::string_view("a:b"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(is_registry_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace qor::registry
