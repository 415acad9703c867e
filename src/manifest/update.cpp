/*
 * Builds, once, the key table that maps each key of the manifest's `update` table onto an Update
 * field, in the struct's field order. The function-local static is built on the first call,
 * thread-safe under C++ rules, and every call returns that same object. The unused pointer
 * argument only selects this overload by type.
 */
#include "manifest/update.h"

namespace qor::manifest {

const TableSpec<Update>& table_spec(const Update*) {
  static const TableSpec<Update> decl{"Update",
                                      {
                                          required_key("avenue", &Update::avenue),
                                          optional_key("command", &Update::command),
                                          optional_key("repo", &Update::repo),
                                          optional_key("path_regex", &Update::path_regex),
                                          optional_key("asset", &Update::asset),
                                          optional_key("signing_key", &Update::signing_key),
                                          defaulted_key("self_verifies", &Update::self_verifies),
                                          defaulted_key("version_check", &Update::version_check),
                                          optional_key("uninstall", &Update::uninstall),
                                      }};
  return decl;
}

}  // namespace qor::manifest
