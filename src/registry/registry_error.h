// RegistryError: the error of registering and resolving adapters.
//
// The registry has no message texts of its own: a failed call is shown by
// its debug text, the variant's name with its payload in parentheses,
//   NotRegistered("mock-shell")
//   Manifest(Validation("adapter.name must not be empty"))
//   DeferredManifest { adapter: "a", dir: "C:\\src\\a" }
// texts quoted by debug_quote. An IoError converts into Io and a
// ManifestError into Manifest.
#ifndef QOR_REGISTRY_REGISTRY_ERROR_H_
#define QOR_REGISTRY_REGISTRY_ERROR_H_

#include <optional>
#include <string>

#include "common/io_error.h"
#include "manifest/manifest_error.h"

namespace qor::registry {

class RegistryError {
 public:
  // In declared order.
  enum class Kind {
    kIo,                       // a file or folder operation failed
    kManifest,                 // a manifest did not parse or validate, or a profile did not apply
    kNotRegistered,            // text: the adapter name
    kBadRecord,                // text: see registry.h
    kInvalidProfileName,       // text; produced by no operation yet
    kProfileShadowsShipped,    // text; produced by no operation yet
    kProfileNotFound,          // text: the profile name
    kShippedProfileImmutable,  // text; produced by no operation yet
    kBadStringPointer,         // text: the first failed pointer check's message
    kDeferredManifest,         // adapter (text()) and dir (dir())
  };

  RegistryError() = default;                 // Io with an empty error; Result<void, E> needs one
  RegistryError(IoError e);                  // NOLINT: converts, as an I/O error becomes Io
  RegistryError(manifest::ManifestError e);  // NOLINT: converts into Manifest

  static RegistryError not_registered(std::string name);
  static RegistryError bad_record(std::string text);
  static RegistryError invalid_profile_name(std::string text);
  static RegistryError profile_shadows_shipped(std::string text);
  static RegistryError profile_not_found(std::string name);
  static RegistryError shipped_profile_immutable(std::string text);
  static RegistryError bad_string_pointer(std::string message);
  static RegistryError deferred_manifest(std::string adapter, std::string dir);

  Kind kind() const { return kind_; }
  const IoError& io_error() const { return io_; }                               // kIo
  const manifest::ManifestError& manifest_error() const { return *manifest_; }  // kManifest
  // The text payload; for kDeferredManifest the adapter name.
  const std::string& text() const { return text_; }
  const std::string& dir() const { return dir_; }  // kDeferredManifest

  std::string debug_text() const;

 private:
  RegistryError(Kind kind, std::string text, std::string dir = "")
      : kind_(kind), text_(std::move(text)), dir_(std::move(dir)) {}

  Kind kind_ = Kind::kIo;
  IoError io_;
  std::optional<manifest::ManifestError> manifest_;
  std::string text_;
  std::string dir_;
};

// The debug text of an I/O error: IoError { kind: NotFound, message: "..." }.
std::string io_error_debug_text(const IoError& e);

}  // namespace qor::registry

#endif  // QOR_REGISTRY_REGISTRY_ERROR_H_
