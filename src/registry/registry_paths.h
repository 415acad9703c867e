// Where the adapter registry keeps things below its root R:
//
//   R/N/record.toml        the adapter's record
//   R/N/manifest.toml      copy mode: the manifest text as registered
//   R/N/strings/           copy mode: a copy of the source's strings folder
//   R/N/profiles/P.toml    the user profile P
//
// Names that become one of these components (adapter name N, profile name P)
// must pass is_registry_name first; the helpers below assume they did and
// only join paths. Pure functions; any thread.
#ifndef QOR_REGISTRY_REGISTRY_PATHS_H_
#define QOR_REGISTRY_REGISTRY_PATHS_H_

#include <filesystem>
#include <string_view>

namespace qor::registry {

using Path = std::filesystem::path;

// The name rule: not empty, not "." or "..", and free of '\', '/', ':' and
// NUL, so that it is one plain path component on every platform.
bool is_registry_name(std::string_view name);

Path adapter_dir(const Path& root, std::string_view name);           // R/N
Path record_path(const Path& root, std::string_view name);           // R/N/record.toml
Path stored_manifest_path(const Path& root, std::string_view name);  // R/N/manifest.toml
Path profiles_dir(const Path& root, std::string_view name);          // R/N/profiles
Path user_profile_path(const Path& root, std::string_view name,
                       std::string_view profile);  // R/N/profiles/P.toml

// source/manifest.toml when `source` is an existing folder (links followed),
// otherwise `source` itself. The one helper that asks the file system.
Path source_manifest_path(const Path& source);

}  // namespace qor::registry

#endif  // QOR_REGISTRY_REGISTRY_PATHS_H_
