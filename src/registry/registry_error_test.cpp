/*
 * Tests RegistryError's debug text against a table of cases. The table covers every kind,
 * including errors made by implicit conversion from ManifestError and IoError. A second test
 * checks that a manifest reader's error is wrapped as Manifest with the reader's own text inside.
 */
#include "registry/registry_error.h"

#include <gtest/gtest.h>

#include "manifest/validation.h"

namespace qor::registry {
namespace {

using manifest::ManifestError;

// Each row pairs an error with the exact text it must print; the quote, backslash and newline in
// the payloads check that debug_quote escapes them.
TEST(RegistryError, DebugTexts) {
  struct Case {
    RegistryError error;
    std::string text;
  } cases[] = {
      {RegistryError::not_registered("mock-shell"), R"(NotRegistered("mock-shell"))"},
      {ManifestError::validation("adapter.name must not be empty"),
       R"(Manifest(Validation("adapter.name must not be empty")))"},
      {ManifestError::unknown_profile("fast"), R"(Manifest(UnknownProfile("fast")))"},
      {RegistryError::deferred_manifest("a", "C:\\src\\a"),
       R"(DeferredManifest { adapter: "a", dir: "C:\\src\\a" })"},
      {RegistryError::bad_record("profiles/x"), R"(BadRecord("profiles/x"))"},
      {RegistryError::invalid_profile_name("p"), R"(InvalidProfileName("p"))"},
      {RegistryError::profile_shadows_shipped("p"), R"(ProfileShadowsShipped("p"))"},
      {RegistryError::profile_not_found(""), R"(ProfileNotFound(""))"},
      {RegistryError::shipped_profile_immutable("p"), R"(ShippedProfileImmutable("p"))"},
      {RegistryError::bad_string_pointer("pointer 'a\"b' names\n"),
       R"(BadStringPointer("pointer 'a\"b' names\n"))"},
      {IoError(IoKind::kNotFound, "open x: No such file or directory"),
       R"(Io(IoError { kind: NotFound, message: "open x: No such file or directory" }))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug_text(), c.text);
}

TEST(RegistryError, WrapsTheManifestReadersError) {
  // A manifest without adapter.name fails while reading, before validation.
  auto r = manifest::parse_manifest("[adapter]\nversion = \"1\"\nmin_qor_core_version = \"1\"\n");
  ASSERT_FALSE(r.ok());
  // The converting constructor turns the parse error into kind kManifest.
  const RegistryError e(r.error());
  EXPECT_EQ(e.kind(), RegistryError::Kind::kManifest);
  EXPECT_EQ(e.debug_text(), "Manifest(" + r.error().debug_text() + ")");
  // rfind at position 0 tests that the text starts with "Manifest(Parse(", so the failure came
  // from reading rather than from validation.
  EXPECT_EQ(e.debug_text().rfind("Manifest(Parse(", 0), 0u) << e.debug_text();
}

}  // namespace
}  // namespace qor::registry
