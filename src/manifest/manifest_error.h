// ManifestError: the error of parse_manifest, validate_manifest and the
// profile overlay.
#ifndef QOR_MANIFEST_MANIFEST_ERROR_H_
#define QOR_MANIFEST_MANIFEST_ERROR_H_

#include <string>
#include <utility>

#include "manifest/toml_error.h"

namespace qor::manifest {

class ManifestError {
 public:
  enum class Kind {
    kParse,           // the text or tree does not read as a Manifest
    kValidation,      // a rule failed; one line of text
    kUnknownProfile,  // a profile the manifest does not ship (profile overlay only)
  };

  ManifestError() = default;  // an empty Validation
  static ManifestError parse(TomlError error);
  static ManifestError validation(std::string message);
  static ManifestError unknown_profile(std::string name);

  Kind kind() const { return kind_; }
  // The reader's error; kParse only.
  const TomlError& parse_error() const { return parse_; }
  // The message (kValidation) or the profile name (kUnknownProfile).
  const std::string& text() const { return text_; }

  // Parse(TomlError { ... }), Validation("..."), UnknownProfile("...").
  std::string debug_text() const;

  bool operator==(const ManifestError&) const = default;

 private:
  ManifestError(Kind kind, TomlError parse, std::string text)
      : kind_(kind), parse_(std::move(parse)), text_(std::move(text)) {}

  Kind kind_ = Kind::kValidation;
  TomlError parse_;
  std::string text_;
};

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_MANIFEST_ERROR_H_
