// Strict JSON reading over nlohmann::ordered_json (objects keep key order).
//
// nlohmann takes the last of a repeated key silently, skips a leading
// byte-order mark and stops at a raw NUL as if the text ended there; records
// read straight from text must refuse all three, so every text goes through
// parse_json. Values already held as JSON (an envelope's
// payload) are read with the record reader below, whose error texts follow
// one style: "invalid type: string \"x\", expected u32", "missing field `k`".
#ifndef QOR_COMMON_JSON_H_
#define QOR_COMMON_JSON_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace qor {

using Json = nlohmann::ordered_json;

// The most containers a parse may have open at once: deeper text is refused
// before nesting could exhaust a reader's stack or memory.
inline constexpr size_t kJsonMaxDepth = 128;
// The parser reuses its buffer for the next string: a shorter string is
// copied out (keeping that buffer grown), one of this length or more taken.
inline constexpr size_t kJsonTakeStringFrom = 4096;

enum class RepeatedKeys {
  kReject,          // a key repeated in any object is an error
  kRejectTopLevel,  // only in the outermost object (an envelope around a payload)
  kLastWins,        // the last value wins, at the first key's position
};

// Parses exactly one JSON value, optionally surrounded by white space.
// Refuses invalid UTF-8, a byte-order mark, a raw NUL byte anywhere (inside a
// string it is written \u0000), trailing characters, nesting deeper than 128,
// and repeated keys as `keys` says. The error is a one-line description.
Result<Json, std::string> parse_json(std::string_view text,
                                     RepeatedKeys keys = RepeatedKeys::kReject);

// The checks parse_json makes before it parses: no byte-order mark at the
// start and no raw NUL byte. The error text parse_json gives, or nothing.
// For readers of their own over nlohmann's SAX parser.
std::optional<std::string> refuse_json_bytes(std::string_view text);

// Compact JSON text. Throws nothing for values whose strings are valid UTF-8
// (check text from outside with is_valid_utf8 before it enters a value).
std::string dump_json(const Json& v);

// How an error message names a value: string "x", integer `5`,
// floating point `1.5`, boolean `true`, null, sequence, map.
std::string describe_json(const Json& v);

// "invalid type: <describe>, expected <expected>"
std::string invalid_type(const Json& v, std::string_view expected);

// Typed readers. Integers refuse floats (1.0 included), negative values for
// unsigned types and values beyond the type's width.
Result<uint64_t, std::string> json_u64(const Json& v);
Result<uint32_t, std::string> json_u32(const Json& v);
Result<uint16_t, std::string> json_u16(const Json& v);
Result<int64_t, std::string> json_i64(const Json& v);
Result<int32_t, std::string> json_i32(const Json& v);
Result<bool, std::string> json_bool(const Json& v);
Result<std::string, std::string> json_string(const Json& v);
// Any JSON value, copied as it stands.
Result<Json, std::string> json_value(const Json& v);

// One field of a record: its key, whether it must be present, and a reader
// that stores the value and returns an error text or nothing.
struct JsonField {
  std::string_view key;
  bool required;
  std::function<std::optional<std::string>(const Json&)> read;
};

// Reads a record from its object form (keys in any order, unknown keys
// skipped, the first bad value in the object's own order reported before any
// missing field) or, when `allow_array`, from the array of its fields in
// order (optional fields may be left off the end). `name` is the record's
// name in messages, e.g. "struct Envelope". Returns an error text or nothing.
std::optional<std::string> read_json_record(const Json& v, std::string_view name,
                                            std::span<const JsonField> fields,
                                            bool allow_array = true);
std::optional<std::string> read_json_record(const Json& v, std::string_view name,
                                            std::initializer_list<JsonField> fields,
                                            bool allow_array = true);

// A field read by `reader` (a typed reader above, or any function of that
// form) into `out`.
template <class T, class Reader>
JsonField json_field(std::string_view key, T& out, bool required, Reader reader) {
  return JsonField{key, required, [&out, reader](const Json& v) -> std::optional<std::string> {
                     auto r = reader(v);
                     if (!r) return r.error();
                     out = std::move(r.value());
                     return std::nullopt;
                   }};
}

// An optional field: missing or null reads as nothing, anything else goes
// through `reader`.
template <class T, class Reader>
JsonField json_opt_field(std::string_view key, std::optional<T>& out, Reader reader) {
  return JsonField{key, false, [&out, reader](const Json& v) -> std::optional<std::string> {
                     if (v.is_null()) {
                       out.reset();
                       return std::nullopt;
                     }
                     auto r = reader(v);
                     if (!r) return r.error();
                     out = std::move(r.value());
                     return std::nullopt;
                   }};
}

// Field readers for the common cases: store into `out`.
JsonField json_field_u64(std::string_view key, uint64_t& out, bool required = true);
JsonField json_field_u32(std::string_view key, uint32_t& out, bool required = true);
JsonField json_field_string(std::string_view key, std::string& out, bool required = true);
JsonField json_field_bool(std::string_view key, bool& out, bool required = true);
// An optional text: missing or null reads as nothing.
JsonField json_field_opt_string(std::string_view key, std::optional<std::string>& out);
// Any JSON value, copied as it stands.
JsonField json_field_any(std::string_view key, Json& out, bool required = true);

}  // namespace qor

#endif  // QOR_COMMON_JSON_H_
