/*
 * Declares the keys of the identity and message-idle-translation-binary tables as static
 * TableSpecs built once. session_id_source and path are the only required keys.
 */
#include "manifest/identity.h"

namespace qor::manifest {

const TableSpec<Identity>& table_spec(const Identity*) {
  static const TableSpec<Identity> decl{
      "Identity",
      {
          required_key("session_id_source", &Identity::session_id_source),
          optional_key("parent_ancestor_name", &Identity::parent_ancestor_name),
      }};
  return decl;
}

const TableSpec<IdleTranslationBinary>& table_spec(const IdleTranslationBinary*) {
  static const TableSpec<IdleTranslationBinary> decl{
      "IdleTranslationBinary",
      {
          required_key("path", &IdleTranslationBinary::path),
      }};
  return decl;
}

}  // namespace qor::manifest
