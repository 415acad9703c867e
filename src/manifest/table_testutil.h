// Test helpers for the manifest tables: read one value of a small document
// by either reader, and look into written value trees.
#ifndef QOR_MANIFEST_TABLE_TESTUTIL_H_
#define QOR_MANIFEST_TABLE_TESTUTIL_H_

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "manifest/table.h"
#include "manifest/toml_text.h"

namespace qor::manifest::testing {

// Parses `doc`, which must be valid TOML.
inline toml::table parse_doc(std::string_view doc) {
  auto t = parse_toml_text(doc);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().debug_text());
  return t.ok() ? std::move(t).value() : toml::table{};
}

// Reads the value under `key` of `doc` as an X, as the text reader or as the
// value-tree reader would.
template <class X>
ReadResult<X> read_at(std::string_view doc, Source source, std::string_view key = "v") {
  const toml::table t = parse_doc(doc);
  const toml::node* v = t.get(key);
  EXPECT_NE(v, nullptr) << "no key " << key;
  if (v == nullptr) return err(TomlError{"no such key", "", 0, 0});
  return deserialize<X>(*v, source);
}

// The message of a failed read, or "ok".
template <class X>
std::string message_of(const ReadResult<X>& r) {
  return r.ok() ? std::string("ok") : r.error().message;
}

// The keys of a table in its own (sorted) order.
inline std::vector<std::string> keys_of(const toml::table& t) {
  std::vector<std::string> out;
  for (const auto& [k, v] : t) out.emplace_back(k.str());
  return out;
}

// Writes `x` and reads the tree back.
template <TableType T>
ReadResult<T> round_trip(const T& x) {
  auto written = serialize(x);
  EXPECT_TRUE(written.ok());
  if (!written.ok()) return err(TomlError{written.error(), "", 0, 0});
  return deserialize<T>(written.value(), Source::kTree);
}

}  // namespace qor::manifest::testing

#endif  // QOR_MANIFEST_TABLE_TESTUTIL_H_
