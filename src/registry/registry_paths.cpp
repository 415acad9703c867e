/*
 * Applies the name rule and joins the registry's fixed layout below a root. Each helper builds on
 * adapter_dir, and only source_manifest_path asks the file system.
 */
#include "registry/registry_paths.h"

#include <string>
#include <system_error>

#include "store/perch.h"

namespace qor::registry {

// The system's one rule for names that become a path component.
bool is_registry_name(std::string_view name) { return perch::is_plain_component(name); }

Path adapter_dir(const Path& root, std::string_view name) { return root / Path(name); }

Path record_path(const Path& root, std::string_view name) {
  return adapter_dir(root, name) / "record.toml";
}

Path stored_manifest_path(const Path& root, std::string_view name) {
  return adapter_dir(root, name) / "manifest.toml";
}

Path profiles_dir(const Path& root, std::string_view name) {
  return adapter_dir(root, name) / "profiles";
}

Path user_profile_path(const Path& root, std::string_view name, std::string_view profile) {
  // ".toml" is appended as text, so profile "fast" gives R/N/profiles/fast.toml.
  return profiles_dir(root, name) / Path(std::string(profile) + ".toml");
}

Path source_manifest_path(const Path& source) {
  std::error_code ec;
  // An error such as a missing source counts as not a folder, so the path comes back unchanged.
  if (std::filesystem::is_directory(source, ec)) return source / "manifest.toml";
  return source;
}

}  // namespace qor::registry
