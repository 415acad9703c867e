/*
 * Declares the keys of the EnvVar and Inject tables. Each table_spec builds its TableSpec once in
 * a function-local static and returns that same reference on every call.
 */
#include "manifest/env_inject.h"

namespace qor::manifest {

const TableSpec<EnvVar>& table_spec(const EnvVar*) {
  // Only direction must appear; value and channel stay unset when absent.
  static const TableSpec<EnvVar> decl{"EnvVar",
                                      {
                                          required_key("direction", &EnvVar::direction),
                                          optional_key("value", &EnvVar::value),
                                          optional_key("channel", &EnvVar::channel),
                                      }};
  return decl;
}

const TableSpec<Inject>& table_spec(const Inject*) {
  static const TableSpec<Inject> decl{
      "Inject",
      {
          defaulted_key("activity", &Inject::activity, Skip::kWhenDefault),
          defaulted_key("idle", &Inject::idle, Skip::kWhenDefault),
      }};
  return decl;
}

}  // namespace qor::manifest
