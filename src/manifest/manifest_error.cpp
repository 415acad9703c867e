/*
 * Builds ManifestError values of each kind and renders them as debug text. Each factory fills only
 * the member its kind uses, leaving the TomlError or the text empty.
 */
#include "manifest/manifest_error.h"

#include "common/text.h"

namespace qor::manifest {

ManifestError ManifestError::parse(TomlError error) {
  return ManifestError(Kind::kParse, std::move(error), "");
}

ManifestError ManifestError::validation(std::string message) {
  return ManifestError(Kind::kValidation, TomlError{}, std::move(message));
}

ManifestError ManifestError::unknown_profile(std::string name) {
  return ManifestError(Kind::kUnknownProfile, TomlError{}, std::move(name));
}

std::string ManifestError::debug_text() const {
  switch (kind_) {
    case Kind::kParse: return "Parse(" + parse_.debug_text() + ")";
    // The message is quoted by debug_quote, so it prints as Validation("...").
    case Kind::kValidation: return "Validation(" + debug_quote(text_) + ")";
    case Kind::kUnknownProfile: return "UnknownProfile(" + debug_quote(text_) + ")";
  }
  // Reached only for a kind value outside the enum, since the switch names all three.
  return "";
}

}  // namespace qor::manifest
