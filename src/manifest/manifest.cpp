/*
 * Declares the fourteen keys of a manifest and reads or writes a Manifest through that
 * declaration. deserialize_text parses TOML first and reads the tree only when parsing succeeded.
 * deserialize_tree reads a tree that is already built, and serialize hands the value to
 * write_table.
 */
#include "manifest/manifest.h"

#include "manifest/toml_text.h"

namespace qor::manifest {

const TableSpec<Manifest>& table_spec(const Manifest*) {
  static const TableSpec<Manifest> decl{
      "Manifest",
      {
          required_key("adapter", &Manifest::adapter),
          defaulted_key("hooks", &Manifest::hooks, Skip::kWhenDefault),
          defaulted_key("session", &Manifest::session, Skip::kWhenDefault),
          defaulted_key("env", &Manifest::env, Skip::kWhenDefault),
          optional_key("history", &Manifest::history),
          optional_key("digest", &Manifest::digest),
          optional_key("inject", &Manifest::inject),
          optional_key("message-idle-translation-binary", &Manifest::idle_translation_binary),
          optional_key("identity", &Manifest::identity),
          optional_key("update", &Manifest::update),
          optional_key("shell", &Manifest::shell),
          defaulted_key("profiles", &Manifest::profiles, Skip::kWhenDefault),
          defaulted_key("strings", &Manifest::strings, Skip::kWhenDefault),
          defaulted_key("hints", &Manifest::hints, Skip::kWhenDefault),
      }};
  return decl;
}

Result<Manifest, TomlError> Manifest::deserialize_text(std::string_view text) {
  auto doc = parse_toml_text(text);
  // A parse error returns before any key is read, so syntax errors are reported ahead of table
  // errors.
  if (!doc.ok()) return err(std::move(doc).error());
  return deserialize<Manifest>(doc.value(), Source::kText);
}

Result<Manifest, TomlError> Manifest::deserialize_tree(const toml::node& value) {
  return deserialize<Manifest>(value, Source::kTree);
}

Result<toml::table, std::string> Manifest::serialize() const { return write_table(*this); }

}  // namespace qor::manifest
