// The manifest's `adapter` table: the adapter's name, kind and versions.
// AdapterKind is also the kind of a registry record.
#ifndef QOR_MANIFEST_ADAPTER_H_
#define QOR_MANIFEST_ADAPTER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/table.h"

namespace qor::manifest {

// kHarness is the default; a kShell adapter must bring a `shell` table.
enum class AdapterKind : uint8_t { kHarness, kShell };

template <>
struct EnumSpec<AdapterKind> {
  static constexpr std::string_view name = "AdapterKind";
  static constexpr std::array<std::string_view, 2> values = {"harness", "shell"};
};

struct Adapter {
  std::string name;
  AdapterKind kind = AdapterKind::kHarness;  // written also when harness
  std::string version;
  std::string min_qor_core_version;
  std::vector<std::string> hostable_types;
  std::optional<std::string> shortcut_basename;
  std::vector<std::string> host_binaries;

  bool operator==(const Adapter&) const = default;
};

const TableSpec<Adapter>& table_spec(const Adapter*);

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_ADAPTER_H_
