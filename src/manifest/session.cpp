/*
 * Declares how the session table and its roles map to TOML keys for the table layer. Each
 * table_spec overload returns a function-local static that is built on the first call and shared
 * by later calls. The key lists tie TOML names to struct members and make command the only
 * required role key. They also leave env_remove and keys out on write while these hold their
 * defaults.
 */
#include "manifest/session.h"

namespace qor::manifest {

const TableSpec<SessionRole>& table_spec(const SessionRole*) {
  static const TableSpec<SessionRole> decl{
      "SessionRole",
      {
          required_key("command", &SessionRole::command),
          optional_key("cwd", &SessionRole::cwd),
          optional_key("recursion_guard_env", &SessionRole::recursion_guard_env),
          defaulted_key("detach", &SessionRole::detach),
          defaulted_key("env_remove", &SessionRole::env_remove, Skip::kWhenDefault),
          defaulted_key("keys", &SessionRole::keys, Skip::kWhenDefault),
      }};
  return decl;
}

const TableSpec<Session>& table_spec(const Session*) {
  // All nine session entries are optional, so a table with none of them present reads as an empty
  // Session.
  static const TableSpec<Session> decl{"Session",
                                       {
                                           optional_key("commune_dir", &Session::commune_dir),
                                           optional_key("signoff_dir", &Session::signoff_dir),
                                           optional_key("self", &Session::self),
                                           optional_key("resume", &Session::resume),
                                           optional_key("psyche_init", &Session::psyche_init),
                                           optional_key("psyche_resume", &Session::psyche_resume),
                                           optional_key("echo_commune", &Session::echo_commune),
                                           optional_key("signoff", &Session::signoff),
                                           optional_key("notif", &Session::notif),
                                       }};
  return decl;
}

}  // namespace qor::manifest
