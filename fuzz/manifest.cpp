// Adapter manifests from arbitrary text: parsing, validation, and every
// profile the manifest ships laid over it.
//
// Properties: a manifest that parses and validates writes into a value tree
// that reads back equal; each shipped profile that applies gives a manifest
// that validates, ships no profiles and keeps the shell's consent floors at
// least as strict as the base's; an empty profile gives back the manifest
// itself without its profiles; a profile that does not apply fails with a
// reading or validation error, never anything else.
#include <cstdint>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "fuzz_check.h"
#include "manifest/manifest.h"
#include "manifest/profile.h"
#include "manifest/shell.h"
#include "manifest/validation.h"

namespace {

using namespace qor;
using namespace qor::manifest;
using fuzz::check;

void check_profiles(const Manifest& m) {
  for (const auto& [name, value] : m.profiles) {
    auto applied = profile::apply_shipped_profile(m, name);
    if (!applied) {
      const ManifestError::Kind kind = applied.error().kind();
      check(kind == ManifestError::Kind::kParse || kind == ManifestError::Kind::kValidation,
            "a shipped profile that does not apply fails to read or to validate", name);
      continue;
    }
    check(validate_manifest(*applied).ok(), "a profiled manifest validates", name);
    check(applied->profiles.empty(), "a profiled manifest ships no profiles", name);
    if (m.shell && applied->shell) {
      check(strictness(applied->shell->require_approval) >= strictness(m.shell->require_approval) &&
                strictness(applied->shell->over_cap) >= strictness(m.shell->over_cap),
            "a profile only tightens the consent floors", name);
    }
  }
  auto plain = profile::apply_profile(m, toml::table{});
  Manifest want = m;
  want.profiles.clear();
  check(plain.ok() && *plain == want, "an empty profile changes nothing but the profiles");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = parse_manifest(text);
  if (!m) return 0;
  auto tree = m->serialize();
  check(tree.ok(), "a manifest read from text can be written", tree ? "" : tree.error());
  auto back = Manifest::deserialize_tree(*tree);
  check(back.ok() && *back == *m, "a written manifest reads back equal", text);
  check_profiles(*m);
  return 0;
}
