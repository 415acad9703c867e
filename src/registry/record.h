// AdapterRecord: what the registry keeps about one adapter, in the file
// record.toml of the adapter's registry folder.
//
// The file holds six top-level keys in field order: name, kind, mode,
// source_dir, registered_at_ms, active. Reading follows the manifest table
// conventions (every key required, unknown keys ignored, enumerations by
// their value names). Pure functions; any thread.
#ifndef QOR_REGISTRY_RECORD_H_
#define QOR_REGISTRY_RECORD_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "manifest/adapter.h"
#include "manifest/table.h"
#include "manifest/toml_error.h"

namespace qor::registry {

// copy: the registry holds its own copy of the manifest and strings folder.
// pointer: the registry holds only the record; the source is read each time.
enum class RecordMode : uint8_t { kCopy, kPointer };

}  // namespace qor::registry

namespace qor::manifest {
template <>
struct EnumSpec<registry::RecordMode> {
  static constexpr std::string_view name = "RecordMode";
  static constexpr std::array<std::string_view, 2> values = {"copy", "pointer"};
};
}  // namespace qor::manifest

namespace qor::registry {

struct AdapterRecord {
  std::string name;  // the manifest's adapter name; also its registry folder
  manifest::AdapterKind kind = manifest::AdapterKind::kHarness;
  RecordMode mode = RecordMode::kCopy;
  // The folder that held the manifest, as the registering caller wrote it
  // (not made absolute), as UTF-8 text.
  std::string source_dir;
  // As the registering caller gave it; the registry reads no clock.
  uint64_t registered_at_ms = 0;
  bool active = true;  // an inactive record resolves as not registered

  bool operator==(const AdapterRecord&) const = default;
};

const manifest::TableSpec<AdapterRecord>& table_spec(const AdapterRecord*);

// "copy" or "pointer".
std::string_view record_mode_name(RecordMode mode);

// The text of record.toml. Fails with the writer's message only when
// registered_at_ms is above the largest TOML integer.
Result<std::string, std::string> record_to_toml(const AdapterRecord& record);

// Reads the text of record.toml.
Result<AdapterRecord, manifest::TomlError> record_from_toml(std::string_view text);

}  // namespace qor::registry

#endif  // QOR_REGISTRY_RECORD_H_
