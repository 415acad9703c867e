// The adapter registry: adapters registered from a source folder into a
// registry root R (the system passes perch::adapters_dir(home)), and resolved
// by name or by "name:profile". Layout and name rule: registry_paths.h.
//
// Nothing is kept in memory and no lock is taken: every call reads what it
// needs from disk and returns owned values; any thread. record.toml and the
// stored manifest.toml are only ever replaced whole (atomic::atomic_write),
// so a concurrent reader sees the old or the new file. The registry reads no
// clock: the registration time comes from the caller.
//
// Names from outside (the manifest's adapter name, the name and profile of an
// adapter_spec, a record's name) pass the name rule before any path is built from
// them; a refused name reads, makes and writes nothing:
//   registration: BadRecord("<name>: adapter name is not a plain folder name")
//   resolution:   NotRegistered(<name>) for the adapter, ProfileNotFound(<P>)
//                 for a profile looked up as a file.
#ifndef QOR_REGISTRY_REGISTRY_H_
#define QOR_REGISTRY_REGISTRY_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "manifest/manifest.h"
#include "manifest/toml_value.h"
#include "registry/record.h"
#include "registry/registry_error.h"
#include "registry/registry_paths.h"

namespace qor::registry {

// What registration and resolution give: the record and the manifest.
struct ResolvedAdapter {
  AdapterRecord record;
  manifest::Manifest manifest;
};

template <class T>
using RegistryResult = Result<T, RegistryError>;

// ---- Records -----------------------------------------------------------------

// The record in R/N/record.toml. NotRegistered(N) when the file does not exist
// (or N breaks the name rule); Io when it cannot be read (a folder, not
// UTF-8); BadRecord(N) when it does not read as a record, or its name breaks
// the name rule. The record's name is not compared with N.
RegistryResult<AdapterRecord> load_record(const Path& root, std::string_view name);

// Replaces R/<record.name>/record.toml; the folder must exist. BadRecord
// "<name>: <writer's message>" when the record cannot be written as TOML (or
// its name breaks the name rule); Io when the file cannot be replaced.
RegistryResult<void> write_record(const Path& root, const AdapterRecord& record);

// The adapter's content: R/<name> in copy mode, source_dir in pointer mode.
Path content_dir(const Path& root, const AdapterRecord& record);
Path strings_dir(const Path& root, const AdapterRecord& record);  // content_dir/strings

// ---- Registration --------------------------------------------------------------

// Registers the adapter whose manifest is `source`/manifest.toml (when
// `source` is a folder) or the file `source`. Parses and validates it
// (Manifest), picks the mode from update.avenue (none or file_pull: copy;
// delegated, gh_release: pointer), tests the string pointers of `strings` and
// of each profile's `strings` against the source's strings folder
// (BadStringPointer), then creates R/<name>, in copy mode replaces its
// manifest.toml with the source text and copies the strings folder, and
// writes record.toml last. Io for any file failure. A failure leaves what
// was done before it, and any earlier record.toml whole.
RegistryResult<ResolvedAdapter> register_adapter(const Path& root, const Path& source,
                                                 uint64_t now_ms);

// ---- Resolution ------------------------------------------------------------------

// Resolves "N" or "N:P": the record of N (NotRegistered when missing or
// inactive), its manifest from the registry's copy or from the source
// (DeferredManifest when a pointer-mode source's manifest is gone), and with
// P the manifest's shipped profile P, or else the user profile file
// R/N/profiles/P.toml (ProfileNotFound when neither exists). Writes nothing.
RegistryResult<ResolvedAdapter> resolve_adapter(const Path& root, std::string_view adapter_spec);

// Everything before the first colon, and everything after it (when there is one).
std::pair<std::string_view, std::optional<std::string_view>> split_adapter_spec(
    std::string_view adapter_spec);

// The record's manifest, read by its mode and parsed with parse_manifest.
RegistryResult<manifest::Manifest> load_manifest_for_record(const Path& root,
                                                            const AdapterRecord& record);

// A copy of `m` without a profile; with one, the shipped profile P when `m`
// has it, else the user profile file of N. `m` is left unchanged.
RegistryResult<manifest::Manifest> apply_named_profile(const manifest::Manifest& m,
                                                       const Path& root, std::string_view name,
                                                       std::optional<std::string_view> profile);

// The user profile file's top-level table. ProfileNotFound(P) when it does not
// exist; Io when it cannot be read; BadRecord("profiles/<P>") when it is not TOML.
RegistryResult<manifest::TomlValue> load_user_profile(const Path& root, std::string_view name,
                                                      std::string_view profile);

}  // namespace qor::registry

#endif  // QOR_REGISTRY_REGISTRY_H_
