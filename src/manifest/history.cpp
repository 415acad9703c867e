/*
 * Declares the keys of the History and Digest tables, each as a function-local static TableSpec
 * built on the first call.
 */
#include "manifest/history.h"

namespace qor::manifest {

const TableSpec<History>& table_spec(const History*) {
  static const TableSpec<History> decl{
      "History",
      {
          required_key("strategy", &History::strategy),
          optional_key("fetcher", &History::fetcher),
          optional_key("locate_template", &History::locate_template),
          optional_key("normalize_command", &History::normalize_command),
      }};
  return decl;
}

const TableSpec<Digest>& table_spec(const Digest*) {
  static const TableSpec<Digest> decl{
      "Digest",
      {
          required_key("extractor", &Digest::extractor),
          optional_key("source", &Digest::source),
          optional_key<UsizeCodec>("window_turns", &Digest::window_turns),
          optional_key<UsizeCodec>("arg_truncation", &Digest::arg_truncation),
          optional_key("sprint_collapse", &Digest::sprint_collapse),
      }};
  return decl;
}

}  // namespace qor::manifest
