// parse_manifest and validate_manifest: the one road from manifest text to a
// valid Manifest, and the rules that tie its tables to one another.
//
// Rules run in a fixed order and the first that fails is the only one
// reported. "Empty" means empty after trimming Unicode white space; only
// adapter.name, adapter.version, digest.extractor and the idle-translation
// path are tested for it, every other rule tests only presence.
// Pure; any thread.
#ifndef QOR_MANIFEST_VALIDATION_H_
#define QOR_MANIFEST_VALIDATION_H_

#include <string_view>

#include "common/result.h"
#include "manifest/manifest.h"
#include "manifest/manifest_error.h"

namespace qor::manifest {

// Reads `text` as a Manifest (a reading error becomes ManifestError::Parse),
// then validates it.
Result<Manifest, ManifestError> parse_manifest(std::string_view text);

// ManifestError::Validation with the first broken rule's message, or success.
Result<void, ManifestError> validate_manifest(const Manifest& m);

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_VALIDATION_H_
