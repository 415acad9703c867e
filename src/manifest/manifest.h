// Manifest: the whole of an adapter's manifest.toml, fourteen keys of which
// only `adapter` is required.
//
// A manifest enters the system as text only through parse_manifest
// (validation.h), which reads it with deserialize_text and then validates it.
// The profile overlay writes a manifest into a value tree (serialize), merges
// a profile into the tree and reads it back (deserialize_tree); a manifest
// that was read and written reads back equal. A Manifest is plain data: a
// copy is complete and shares nothing.
#ifndef QOR_MANIFEST_MANIFEST_H_
#define QOR_MANIFEST_MANIFEST_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "common/result.h"
#include "manifest/adapter.h"
#include "manifest/env_inject.h"
#include "manifest/history.h"
#include "manifest/hooks.h"
#include "manifest/identity.h"
#include "manifest/session.h"
#include "manifest/shell.h"
#include "manifest/table.h"
#include "manifest/toml_error.h"
#include "manifest/toml_value.h"
#include "manifest/update.h"

namespace qor::manifest {

struct Manifest {
  Adapter adapter;
  std::map<std::string, Hook> hooks;  // byte order of the name
  Session session;
  std::map<std::string, EnvVar> env;  // byte order of the name
  std::optional<History> history;
  std::optional<Digest> digest;
  std::optional<Inject> inject;  // present also when empty, and written back then
  // Under the key message-idle-translation-binary.
  std::optional<IdleTranslationBinary> idle_translation_binary;
  std::optional<Identity> identity;
  std::optional<Update> update;
  std::optional<Shell> shell;
  std::map<std::string, TomlValue> profiles;  // each profile as the document gives it
  toml::table strings;                        // kept as it stands
  std::vector<Hint> hints;                    // document order

  bool operator==(const Manifest&) const = default;

  // Reads a whole document. TOML errors (syntax, repeated keys, integers out
  // of range, invalid UTF-8, over-long dotted keys) come before any table is
  // read; then the first table error.
  static Result<Manifest, TomlError> deserialize_text(std::string_view text);
  // Reads a value tree: normally a table; an array is read in array form.
  static Result<Manifest, TomlError> deserialize_tree(const toml::node& value);
  // Writes into a value tree, keys left out as their skip tests say. Fails
  // only for an unsigned value above the largest TOML integer, which no
  // manifest read from TOML holds.
  Result<toml::table, std::string> serialize() const;
};

const TableSpec<Manifest>& table_spec(const Manifest*);

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_MANIFEST_H_
