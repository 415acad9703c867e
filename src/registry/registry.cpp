/*
 * Stores, reads and resolves registered adapters under a registry root. register_adapter reads and
 * parses a source manifest, builds its AdapterRecord, checks string pointers and the name, copies
 * the manifest and strings folder in copy mode, and writes record.toml last. resolve_adapter goes
 * the other way: it splits "name:profile", loads the record, refuses an inactive one, loads the
 * manifest from the stored copy or the source folder, then applies a shipped or user profile.
 */
#include "registry/registry.h"

#include <system_error>

#include "common/path_text.h"
#include "manifest/profile.h"
#include "manifest/toml_text.h"
#include "manifest/validation.h"
#include "platform/file.h"
#include "registry/registry_files.h"
#include "registry/registry_pointers.h"
#include "store/atomic.h"

namespace qor::registry {
namespace fs = std::filesystem;

namespace {

using manifest::Manifest;
using manifest::UpdateAvenue;

// A manifest with no update table, or one updated by kFilePull, is copied into the registry.
// kDelegated and kGhRelease keep only a pointer, so their manifest is read from the source each
// time.
RecordMode mode_for(const Manifest& m) {
  if (!m.update) return RecordMode::kCopy;
  switch (m.update->avenue) {
    case UpdateAvenue::kFilePull: return RecordMode::kCopy;
    case UpdateAvenue::kDelegated:
    case UpdateAvenue::kGhRelease: return RecordMode::kPointer;
  }
  // Reached only for an avenue value outside the listed cases.
  return RecordMode::kCopy;
}

// The folder that holds the manifest file: "" for a bare file name, "." when
// there is no last component to remove.
Path source_root(const Path& manifest_path) {
  // "srcs/a/x.toml" gives "srcs/a". An empty path, or one that is only a root such as "/", gives
  // ".".
  if (manifest_path.empty() || !manifest_path.has_relative_path()) return ".";
  return manifest_path.parent_path();
}

RegistryError refused_adapter_name(const std::string& name) {
  return RegistryError::bad_record(name + ": adapter name is not a plain folder name");
}

// The pointers of `strings` and of each profile's `strings` table, in that
// order, profiles in name order; the first failure's message.
std::optional<std::string> first_bad_pointer(const Manifest& m, const Path& source_strings) {
  // The top-level strings table is checked before any profile, so its failure is the one reported
  // when both are bad.
  if (auto bad = check_string_pointers(m.strings, source_strings)) return bad;
  for (const auto& [name, profile] : m.profiles) {
    // A profile whose node is not a table, or that has no strings table, contributes no pointers.
    const toml::table* t = profile.node().as_table();
    const toml::table* strings = t != nullptr ? t->get_as<toml::table>("strings") : nullptr;
    if (strings == nullptr) continue;
    if (auto bad = check_string_pointers(*strings, source_strings)) return bad;
  }
  return std::nullopt;
}

bool path_exists(const Path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

RegistryResult<AdapterRecord> load_record(const Path& root, std::string_view name) {
  const std::string n(name);
  // A name that fails is_registry_name is reported as not registered, so it never reaches
  // record_path.
  if (!is_registry_name(name)) return err(RegistryError::not_registered(n));
  const Path p = record_path(root, name);
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  // A status error is treated like absence: both report the adapter as not registered.
  if (ec || !fs::exists(st)) return err(RegistryError::not_registered(n));
  auto text = read_text_file(p, kRecordMaxBytes);
  if (!text.ok()) return err(RegistryError(std::move(text).error()));
  auto record = record_from_toml(text.value());
  // A record that parsed but whose own name is not a registry name is still refused, because
  // content_dir builds paths from that name. The error carries only the requested name and drops
  // the parse detail.
  if (!record.ok() || !is_registry_name(record->name)) {
    return err(RegistryError::bad_record(n));
  }
  return std::move(record).value();
}

RegistryResult<void> write_record(const Path& root, const AdapterRecord& record) {
  if (!is_registry_name(record.name)) return err(refused_adapter_name(record.name));
  auto text = record_to_toml(record);
  // The writer's message, such as an out-of-range registered_at_ms, is kept after the adapter
  // name.
  if (!text.ok()) return err(RegistryError::bad_record(record.name + ": " + text.error()));
  auto w = atomic::atomic_write(record_path(root, record.name), text.value());
  if (!w.ok()) return err(RegistryError(std::move(w).error()));
  return {};
}

Path content_dir(const Path& root, const AdapterRecord& record) {
  // In pointer mode the content is the source folder recorded at registration; in copy mode it is
  // the registry's own adapter folder.
  if (record.mode == RecordMode::kPointer) return path_from_utf8(record.source_dir);
  return adapter_dir(root, record.name);
}

Path strings_dir(const Path& root, const AdapterRecord& record) {
  return content_dir(root, record) / "strings";
}

RegistryResult<ResolvedAdapter> register_adapter(const Path& root, const Path& source,
                                                 uint64_t now_ms) {
  const Path manifest_path = source_manifest_path(source);
  auto text = read_text_file(manifest_path, kManifestMaxBytes);
  if (!text.ok()) return err(RegistryError(std::move(text).error()));
  auto parsed = manifest::parse_manifest(text.value());
  if (!parsed.ok()) return err(RegistryError(std::move(parsed).error()));
  Manifest m = std::move(parsed).value();

  AdapterRecord record;
  record.name = m.adapter.name;
  record.kind = m.adapter.kind;
  record.mode = mode_for(m);
  const Path source_folder = source_root(manifest_path);
  record.source_dir = path_text(source_folder);
  record.registered_at_ms = now_ms;
  record.active = true;

  // From the path itself, not the record's text: a folder name that is not
  // UTF-8 has lost bytes in the text, which may name another folder.
  const Path source_strings = source_folder / "strings";
  // Pointers are checked before any folder is created or file written, so a bad pointer leaves the
  // registry untouched.
  if (auto bad = first_bad_pointer(m, source_strings)) {
    return err(RegistryError::bad_string_pointer(std::move(*bad)));
  }

  // The name becomes a folder: refuse it before any path is built from it.
  if (!is_registry_name(record.name)) return err(refused_adapter_name(record.name));
  if (auto r = platform::create_dirs(adapter_dir(root, record.name)); !r.ok()) {
    return err(RegistryError(std::move(r).error()));
  }
  // Only copy mode stores content. The stored manifest is the exact text read from the source, not
  // a re-serialized form.
  if (record.mode == RecordMode::kCopy) {
    auto w = atomic::atomic_write(stored_manifest_path(root, record.name), text.value());
    if (!w.ok()) return err(RegistryError(std::move(w).error()));
    std::error_code ec;
    // A source without a strings folder, or one whose status cannot be read, is registered without
    // copying strings.
    if (fs::is_directory(source_strings, ec)) {
      auto c = copy_dir_recursive(source_strings, strings_dir(root, record));
      if (!c.ok()) return err(RegistryError(std::move(c).error()));
    }
  }
  // Last, so a record never names content that is not there yet.
  if (auto w = write_record(root, record); !w.ok()) return err(std::move(w).error());
  // The returned manifest is the parsed one, with no profile applied.
  return ResolvedAdapter{std::move(record), std::move(m)};
}

std::pair<std::string_view, std::optional<std::string_view>> split_adapter_spec(
    std::string_view adapter_spec) {
  // The spec splits at the first colon. "mock-shell:dev" gives "mock-shell" and "dev", "a:b:c"
  // gives "a" and "b:c", and "a:" gives an empty profile rather than none.
  const size_t colon = adapter_spec.find(':');
  if (colon == std::string_view::npos) return {adapter_spec, std::nullopt};
  return {adapter_spec.substr(0, colon), adapter_spec.substr(colon + 1)};
}

RegistryResult<Manifest> load_manifest_for_record(const Path& root, const AdapterRecord& record) {
  const bool pointer = record.mode == RecordMode::kPointer;
  // In pointer mode the name is not checked here, because the path comes from source_dir rather
  // than from the name.
  if (!pointer && !is_registry_name(record.name)) {
    return err(RegistryError::bad_record(record.name));
  }
  const Path path = pointer ? source_manifest_path(path_from_utf8(record.source_dir))
                            : stored_manifest_path(root, record.name);
  auto text = read_text_file(path, kManifestMaxBytes);
  if (!text.ok()) {
    // In pointer mode a missing source manifest reports deferred_manifest with the source folder.
    // A missing stored copy stays a plain I/O error.
    if (pointer && text.error().kind == IoKind::kNotFound) {
      return err(RegistryError::deferred_manifest(record.name, record.source_dir));
    }
    return err(RegistryError(std::move(text).error()));
  }
  auto parsed = manifest::parse_manifest(text.value());
  if (!parsed.ok()) return err(RegistryError(std::move(parsed).error()));
  return std::move(parsed).value();
}

RegistryResult<manifest::TomlValue> load_user_profile(const Path& root, std::string_view name,
                                                      std::string_view profile) {
  if (!is_registry_name(name)) return err(RegistryError::not_registered(std::string(name)));
  if (!is_registry_name(profile)) {
    return err(RegistryError::profile_not_found(std::string(profile)));
  }
  const Path path = user_profile_path(root, name, profile);
  // A missing file is reported as profile_not_found; any other read failure passes through as an
  // I/O error.
  if (!path_exists(path)) return err(RegistryError::profile_not_found(std::string(profile)));
  auto text = read_text_file(path, kManifestMaxBytes);
  if (!text.ok()) return err(RegistryError(std::move(text).error()));
  auto doc = manifest::parse_toml_text(text.value());
  // The parse detail is dropped; the error names only "profiles/" followed by the profile.
  if (!doc.ok()) return err(RegistryError::bad_record("profiles/" + std::string(profile)));
  return manifest::TomlValue(doc.value());
}

RegistryResult<Manifest> apply_named_profile(const Manifest& m, const Path& root,
                                             std::string_view name,
                                             std::optional<std::string_view> profile) {
  if (!profile) return Manifest(m);
  // A profile shipped in the manifest wins over a user profile file of the same name.
  if (m.profiles.count(std::string(*profile)) != 0) {
    auto r = profile::apply_shipped_profile(m, *profile);
    if (!r.ok()) return err(RegistryError(std::move(r).error()));
    return std::move(r).value();
  }
  auto value = load_user_profile(root, name, *profile);
  if (!value.ok()) return err(std::move(value).error());
  auto r = profile::apply_profile(m, value->node());
  if (!r.ok()) return err(RegistryError(std::move(r).error()));
  return std::move(r).value();
}

RegistryResult<ResolvedAdapter> resolve_adapter(const Path& root, std::string_view adapter_spec) {
  const auto [name, profile] = split_adapter_spec(adapter_spec);
  if (!is_registry_name(name)) return err(RegistryError::not_registered(std::string(name)));
  auto record = load_record(root, name);
  if (!record.ok()) return err(std::move(record).error());
  // An inactive record is reported exactly like a missing one.
  if (!record->active) return err(RegistryError::not_registered(std::string(name)));
  auto m = load_manifest_for_record(root, record.value());
  if (!m.ok()) return err(std::move(m).error());
  // The record is returned as stored; only the manifest reflects the profile.
  auto result = apply_named_profile(m.value(), root, name, profile);
  if (!result.ok()) return err(std::move(result).error());
  return ResolvedAdapter{std::move(record).value(), std::move(result).value()};
}

}  // namespace qor::registry
