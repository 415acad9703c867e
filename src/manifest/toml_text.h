// Parsing TOML text into a value tree, guarded against documents that would
// exhaust the stack.
//
// toml++ recurses once per part of a dotted key or table header, and once per
// table that such keys nest inside inline tables; a few thousand parts
// overflow a thread's stack. Before parsing, the text is scanned: a key or
// header of more than kMaxKeyParts parts, or a key path deeper than kMaxDepth
// tables and arrays in all, is refused. Everything else is toml++'s own
// judgement (syntax, repeated keys, integer range, UTF-8, nesting of values).
//
// Pure; any thread.
#ifndef QOR_MANIFEST_TOML_TEXT_H_
#define QOR_MANIFEST_TOML_TEXT_H_

#include <cstddef>
#include <optional>
#include <string_view>

#include <toml++/toml.h>

#include "common/result.h"
#include "manifest/toml_error.h"

namespace qor::manifest {

inline constexpr size_t kMaxKeyParts = 128;
inline constexpr size_t kMaxDepth = 512;

// The refusal of the pre-parse scan, or nothing when the text may be parsed.
std::optional<TomlError> check_key_depth(std::string_view text);

// The document's root table, or the error with its message and position.
Result<toml::table, TomlError> parse_toml_text(std::string_view text);

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_TOML_TEXT_H_
