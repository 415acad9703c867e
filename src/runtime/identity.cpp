/*
 * Declares how the Identity and IdleTranslationBinary tables are read, binding each key name to
 * the member it fills. Each spec is a function-local static, built on first use and returned by
 * reference.
 */
#include "runtime/identity.h"

namespace qor::manifest {

const TableSpec<Identity>& table_spec(const Identity*) {
  static const TableSpec<Identity> spec{"Identity", {
      required_key("session_id_source", &Identity::session_id_source),
      optional_key("parent_ancestor_name", &Identity::parent_ancestor_name),
  }};
  return spec;
}

const TableSpec<IdleTranslationBinary>& table_spec(const IdleTranslationBinary*) {
  static const TableSpec<IdleTranslationBinary> spec{"IdleTranslationBinary", {
      required_key("path", &IdleTranslationBinary::path),
  }};
  return spec;
}

}  // namespace qor::manifest
