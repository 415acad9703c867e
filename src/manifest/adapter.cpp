/*
 * Declares how the adapter table maps to Adapter. name, version and min_qor_core_version must
 * appear, and kind falls back to harness and is always written. The two lists are left out on
 * writing while empty.
 */
#include "manifest/adapter.h"

namespace qor::manifest {

const TableSpec<Adapter>& table_spec(const Adapter*) {
  static const TableSpec<Adapter> decl{
      "Adapter",
      {
          required_key("name", &Adapter::name),
          defaulted_key("kind", &Adapter::kind),
          required_key("version", &Adapter::version),
          required_key("min_qor_core_version", &Adapter::min_qor_core_version),
          defaulted_key("hostable_types", &Adapter::hostable_types, Skip::kWhenDefault),
          optional_key("shortcut_basename", &Adapter::shortcut_basename),
          defaulted_key("host_binaries", &Adapter::host_binaries, Skip::kWhenDefault),
      }};
  return decl;
}

}  // namespace qor::manifest
