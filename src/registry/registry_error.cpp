/*
 * Builds RegistryError values and renders their debug text. The two converting constructors wrap
 * an IoError or a ManifestError. Every other kind goes through a named factory that calls the
 * private constructor, which stores the payload in text_ (and, for DeferredManifest, the folder in
 * dir_). debug_text switches on kind_ to print the variant name with its payload quoted by
 * debug_quote.
 */
#include "registry/registry_error.h"

#include "common/text.h"

namespace qor::registry {

RegistryError::RegistryError(IoError e) : kind_(Kind::kIo), io_(std::move(e)) {}

// Only this constructor fills the optional manifest_; manifest_error() and the kManifest branch of
// debug_text dereference it, so they rely on kind_ being kManifest only when it was set here.
RegistryError::RegistryError(manifest::ManifestError e)
    : kind_(Kind::kManifest), manifest_(std::move(e)) {}

RegistryError RegistryError::not_registered(std::string name) {
  return RegistryError(Kind::kNotRegistered, std::move(name));
}
RegistryError RegistryError::bad_record(std::string text) {
  return RegistryError(Kind::kBadRecord, std::move(text));
}
RegistryError RegistryError::invalid_profile_name(std::string text) {
  return RegistryError(Kind::kInvalidProfileName, std::move(text));
}
RegistryError RegistryError::profile_shadows_shipped(std::string text) {
  return RegistryError(Kind::kProfileShadowsShipped, std::move(text));
}
RegistryError RegistryError::profile_not_found(std::string name) {
  return RegistryError(Kind::kProfileNotFound, std::move(name));
}
RegistryError RegistryError::shipped_profile_immutable(std::string text) {
  return RegistryError(Kind::kShippedProfileImmutable, std::move(text));
}
RegistryError RegistryError::bad_string_pointer(std::string message) {
  return RegistryError(Kind::kBadStringPointer, std::move(message));
}
// The adapter name goes into text_ and the folder into dir_, so text() returns the adapter name
// for this kind.
RegistryError RegistryError::deferred_manifest(std::string adapter, std::string dir) {
  return RegistryError(Kind::kDeferredManifest, std::move(adapter), std::move(dir));
}

std::string RegistryError::debug_text() const {
  // Shared by every text-only kind: not_registered("mock-shell") prints
  // NotRegistered("mock-shell").
  const auto with_text = [this](const char* variant) {
    return std::string(variant) + "(" + debug_quote(text_) + ")";
  };
  switch (kind_) {
    case Kind::kIo: return "Io(" + io_error_debug_text(io_) + ")";
    case Kind::kManifest: return "Manifest(" + manifest_->debug_text() + ")";
    case Kind::kNotRegistered: return with_text("NotRegistered");
    case Kind::kBadRecord: return with_text("BadRecord");
    case Kind::kInvalidProfileName: return with_text("InvalidProfileName");
    case Kind::kProfileShadowsShipped: return with_text("ProfileShadowsShipped");
    case Kind::kProfileNotFound: return with_text("ProfileNotFound");
    case Kind::kShippedProfileImmutable: return with_text("ShippedProfileImmutable");
    case Kind::kBadStringPointer: return with_text("BadStringPointer");
    case Kind::kDeferredManifest:
      return "DeferredManifest { adapter: " + debug_quote(text_) + ", dir: " + debug_quote(dir_) +
             " }";
  }
  // Reached only if kind_ holds a value outside the enum; each declared kind returns above.
  return "";
}

// Used for the Io variant's payload; io_kind_name gives the kind's name, for example NotFound.
std::string io_error_debug_text(const IoError& e) {
  return "IoError { kind: " + std::string(io_kind_name(e.kind)) +
         ", message: " + debug_quote(e.message) + " }";
}

}  // namespace qor::registry
