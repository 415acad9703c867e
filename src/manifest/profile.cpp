/*
 * Builds a variant of a manifest by passing it through a TOML value tree. apply_profile serializes
 * the base and merge_toml lays the profile over that tree recursively. The merged tree is then
 * deserialized, its profiles map is emptied, and the result is checked by validate_manifest and
 * then by check_tighten_only. apply_shipped_profile only finds a profile in the manifest's own map
 * and hands its node to apply_profile. The order of these steps decides which error is returned
 * when more than one applies.
 */
#include "manifest/profile.h"

#include <string>

#include "manifest/manifest_error.h"
#include "manifest/validation.h"

namespace qor::profile {

using manifest::debug_name;
using manifest::OverCap;
using manifest::ShellApproval;
using manifest::strictness;

// Recursion stops at the first pair where either side is not a table, and there the overlay is
// cloned whole. So a base table replaced by a scalar or an array loses all of its keys.
std::unique_ptr<toml::node> merge_toml(const toml::node& base, const toml::node& overlay) {
  const toml::table* b = base.as_table();
  const toml::table* o = overlay.as_table();
  if (b == nullptr || o == nullptr) return manifest::clone_node(overlay);
  // The result starts as a copy of the base table, so keys found only in the base stay and neither
  // input is modified.
  auto out = std::make_unique<toml::table>(*b);
  for (const auto& [key, value] : *o) {
    // A key present on both sides recurses: base deep.er = {x = 1} under overlay deep.er = {z = 3}
    // gives {x = 1, z = 3}. A key new to the base is cloned as it is.
    const toml::node* in_base = b->get(key.str());
    std::unique_ptr<toml::node> entry =
        in_base != nullptr ? merge_toml(*in_base, value) : manifest::clone_node(value);
    // insert_or_assign replaces the base's copy of the key in out, or adds the key when the base
    // lacked it.
    out->insert_or_assign(key, std::move(*entry));
  }
  return out;
}

// The floors are compared by strictness rank, not by enum position. For over_cap, reject ranks 1
// and approve ranks 0, so a base of reject merged to approve fails.
Result<void, ManifestError> check_tighten_only(const Manifest& base, const Manifest& merged) {
  // With no shell table on either side there is no floor to hold. So a profile that adds a whole
  // shell table over a harness adapter passes this check.
  if (!base.shell || !merged.shell) return {};
  const ShellApproval ra = merged.shell->require_approval;
  const ShellApproval base_ra = base.shell->require_approval;
  // Only a strictly lower rank fails. Merged remembered (1) under base always (2) fails, while
  // remembered over remembered passes.
  if (strictness(ra) < strictness(base_ra)) {
    return err(ManifestError::validation("profile loosens a consent floor: require_approval " +
                                         std::string(debug_name(ra)) + " is laxer than parent " +
                                         std::string(debug_name(base_ra)) + " (tighten-only)"));
  }
  const OverCap oc = merged.shell->over_cap;
  const OverCap base_oc = base.shell->over_cap;
  // This is reached only when require_approval held, so when both floors loosen, the
  // require_approval message is the one returned.
  if (strictness(oc) < strictness(base_oc)) {
    return err(ManifestError::validation("profile loosens a consent floor: over_cap " +
                                         std::string(debug_name(oc)) + " is laxer than parent " +
                                         std::string(debug_name(base_oc)) + " (tighten-only)"));
  }
  return {};
}

Result<Manifest, ManifestError> apply_profile(const Manifest& base, const toml::node& profile) {
  // Serializing first lets the profile be merged at the TOML level, using the same keys as the
  // manifest text.
  auto tree = base.serialize();
  if (!tree.ok()) {
    return err(ManifestError::validation("profile base serialize failed: " + tree.error()));
  }
  const std::unique_ptr<toml::node> merged_tree = merge_toml(tree.value(), profile);
  // Reading back applies the table layer's type checks and defaults. A profile that is not a table
  // has replaced the whole tree and is read as a manifest by itself.
  auto merged = Manifest::deserialize_tree(*merged_tree);
  if (!merged.ok()) return err(ManifestError::parse(std::move(merged).error()));
  Manifest result = std::move(merged).value();
  result.profiles.clear();  // a manifest with a profile applied offers none
  // Validation runs before the floor check, so a result that is both invalid and looser reports
  // the validation error.
  if (auto v = manifest::validate_manifest(result); !v.ok()) return err(std::move(v).error());
  if (auto t = check_tighten_only(base, result); !t.ok()) return err(std::move(t).error());
  return result;
}

Result<Manifest, ManifestError> apply_shipped_profile(const Manifest& manifest,
                                                      std::string_view name) {
  // The lookup uses the exact key, so a name that differs only in case is not found.
  const auto it = manifest.profiles.find(std::string(name));
  if (it == manifest.profiles.end()) {
    return err(ManifestError::unknown_profile(std::string(name)));
  }
  return apply_profile(manifest, it->second.node());
}

}  // namespace qor::profile
