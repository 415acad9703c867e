// The profile overlay: a profile (a partial manifest, as a TOML value) laid
// over an adapter's manifest to make a variant of it.
//
// apply_profile writes the base manifest into a value tree, deep-merges the
// profile into it, reads the result back, empties its profiles, validates it
// and holds it to the tighten-only rule: a profile may make the shell table's
// consent floors (require_approval, over_cap) stricter, never laxer. The
// arguments are never changed; the result shares nothing with them.
// Pure functions; any thread.
#ifndef QOR_MANIFEST_PROFILE_H_
#define QOR_MANIFEST_PROFILE_H_

#include <memory>
#include <string_view>

#include <toml++/toml.h>

#include "common/result.h"
#include "manifest/manifest.h"
#include "manifest/manifest_error.h"

namespace qor::profile {

using manifest::Manifest;
using manifest::ManifestError;

// The overlay, first failure wins: Validation "profile base serialize failed:
// ..." when the base cannot be written; Parse when the merged tree does not
// read as a manifest; the Validation of validate_manifest; the Validation of
// check_tighten_only.
Result<Manifest, ManifestError> apply_profile(const Manifest& base, const toml::node& profile);

// apply_profile with the manifest's own profile of that exact name, or
// UnknownProfile with the name as given.
Result<Manifest, ManifestError> apply_shipped_profile(const Manifest& manifest,
                                                      std::string_view name);

// Two tables merge key by key at every depth (keys only in the base stay);
// in every other case the overlay's value replaces the base's whole (arrays
// included). Both inputs are left as they are.
std::unique_ptr<toml::node> merge_toml(const toml::node& base, const toml::node& overlay);

// Validation "profile loosens a consent floor: ..." when the merged manifest's
// require_approval, or else its over_cap, is laxer than the base's. Holds
// when either manifest has no shell table.
Result<void, ManifestError> check_tighten_only(const Manifest& base, const Manifest& merged);

}  // namespace qor::profile

#endif  // QOR_MANIFEST_PROFILE_H_
