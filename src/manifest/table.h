// The manifest table layer: one reader and one writer shared by every table
// of manifest.toml. A table type is a plain struct plus a declaration of its
// keys (table_spec); the layer does the rest:
//
//   struct Hook { std::string fires; std::vector<std::string> reads; bool can_inject = false; };
//   const TableSpec<Hook>& table_spec(const Hook*) {
//     static const TableSpec<Hook> decl{"Hook", {
//         required_key("fires", &Hook::fires),
//         defaulted_key("reads", &Hook::reads, Skip::kWhenDefault),
//         defaulted_key("can_inject", &Hook::can_inject),
//     }};
//     return decl;
//   }
//
// Reading (from TOML text or from a value tree, both given as toml++ nodes):
// keys match byte for byte; unknown keys are skipped with their value; the
// first bad value ends the read, so it wins over a missing required key; the
// text reader takes a table's keys in order of first appearance in the
// document (from each key's source position), the tree reader in byte order.
// A table may also be given as an array of its values in declaration order.
// Writing: keys in declaration order, each unless its skip test holds; the
// toml++ table keeps them sorted.
//
// Messages are fixed texts ("missing field `spawn`", "invalid type: string
// \"x\", expected struct Shell", ...); the error carries the key path and,
// from text, the position.
//
// Everything here is a pure function of its arguments; any thread.
#ifndef QOR_MANIFEST_TABLE_H_
#define QOR_MANIFEST_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "common/result.h"
#include "manifest/toml_error.h"
#include "manifest/toml_value.h"

namespace qor::manifest {

// Which reader is at work; they differ in key order, in over-long arrays and
// in the texts for an enumeration of the wrong shape.
enum class Source { kText, kTree };

// Where a reader stands: its source and the key path. Child contexts live on
// the stack of the reader that descends, and point to their parent.
class ReadCtx {
 public:
  explicit ReadCtx(Source source) : source_(source) {}
  ReadCtx(const ReadCtx& parent, std::string_view key)
      : source_(parent.source_), parent_(&parent), key_(key), has_key_(true) {}
  ReadCtx(const ReadCtx& parent, size_t index)
      : source_(parent.source_), parent_(&parent), index_(index), has_index_(true) {}

  Source source() const { return source_; }
  // "shell.capabilities.a.args[0]"; keys that are not bare are quoted.
  std::string path() const;
  // The error `message` at `at`: the path, and from text the position.
  TomlError error(const toml::node& at, std::string message) const;

 private:
  Source source_;
  const ReadCtx* parent_ = nullptr;
  std::string_view key_;
  size_t index_ = 0;
  bool has_key_ = false;
  bool has_index_ = false;
};

template <class X>
using ReadResult = Result<X, TomlError>;
using NodePtr = std::unique_ptr<toml::node>;
// A written value, or the writer's message.
using WriteResult = Result<NodePtr, std::string>;

// ---- Texts -----------------------------------------------------------------

// How a message names a value: string "x", integer `5`, floating point `2.0`,
// boolean `true`, sequence, map (and datetime `...` for dates and times).
std::string describe_value(const toml::node& v);
// "invalid type: <describe_value>, expected <expected>"
std::string invalid_type(const toml::node& v, std::string_view expected);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`"
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names);

// ---- Readers of single values (used by the codecs below) -------------------

ReadResult<std::string> read_text(const toml::node& v, const ReadCtx& c);
ReadResult<bool> read_flag(const toml::node& v, const ReadCtx& c);
// An integer from 0 to `max`; `type_name` ("u32") names it in messages.
ReadResult<uint64_t> read_unsigned(const toml::node& v, const ReadCtx& c, uint64_t max,
                                   std::string_view type_name);
// The index of the enumeration value named by `v`: a string, or a table of one
// entry whose key is the name and whose value is an empty table or array.
ReadResult<size_t> read_enum_index(const toml::node& v, const ReadCtx& c,
                                   std::span<const std::string_view> names);
// A table's entries in the reader's order (see the header comment).
std::vector<std::pair<std::string_view, const toml::node*>> entries_in_order(const toml::table& t,
                                                                             Source source);
// An unsigned value as a TOML integer, or the message that it is too large.
WriteResult write_unsigned(uint64_t v);
WriteResult write_text(std::string_view s);

// ---- Codecs: how each kind of value is read and written ---------------------

template <class X>
struct Codec;  // specialised for every kind of value below

template <>
struct Codec<std::string> {
  static ReadResult<std::string> read(const toml::node& v, const ReadCtx& c) {
    return read_text(v, c);
  }
  static WriteResult write(const std::string& s) { return write_text(s); }
};

template <>
struct Codec<bool> {
  static ReadResult<bool> read(const toml::node& v, const ReadCtx& c) { return read_flag(v, c); }
  static WriteResult write(bool b) { return NodePtr(std::make_unique<toml::value<bool>>(b)); }
};

// Unsigned integers; the type name appears in messages.
template <class U, uint64_t Max>
struct UnsignedCodec {
  static ReadResult<U> read(const toml::node& v, const ReadCtx& c, std::string_view name) {
    auto r = read_unsigned(v, c, Max, name);
    if (!r.ok()) return err(std::move(r).error());
    return static_cast<U>(r.value());
  }
  static WriteResult write(U u) { return write_unsigned(u); }
};
struct U32Codec : UnsignedCodec<uint32_t, UINT32_MAX> {
  static ReadResult<uint32_t> read(const toml::node& v, const ReadCtx& c) {
    return UnsignedCodec::read(v, c, "u32");
  }
};
struct U64Codec : UnsignedCodec<uint64_t, UINT64_MAX> {
  static ReadResult<uint64_t> read(const toml::node& v, const ReadCtx& c) {
    return UnsignedCodec::read(v, c, "u64");
  }
};
// The platform's size type: 64 bits, named usize in messages.
struct UsizeCodec : UnsignedCodec<uint64_t, UINT64_MAX> {
  static ReadResult<uint64_t> read(const toml::node& v, const ReadCtx& c) {
    return UnsignedCodec::read(v, c, "usize");
  }
};
template <>
struct Codec<uint32_t> : U32Codec {};
template <>
struct Codec<uint64_t> : U64Codec {};

// An enumeration: its type name and value names in index order, e.g.
//   template <> struct EnumSpec<OverCap> {
//     static constexpr std::string_view name = "OverCap";
//     static constexpr std::array<std::string_view, 2> values = {"reject", "approve"};
//   };
template <class E>
struct EnumSpec;

template <class E>
concept Enumeration = std::is_enum_v<E> && requires {
  EnumSpec<E>::values;
};

// The value name of `e` ("same-node").
template <Enumeration E>
std::string_view value_name(E e) {
  return EnumSpec<E>::values[static_cast<size_t>(e)];
}

template <Enumeration E>
struct Codec<E> {
  static ReadResult<E> read(const toml::node& v, const ReadCtx& c) {
    auto r = read_enum_index(v, c, EnumSpec<E>::values);
    if (!r.ok()) return err(std::move(r).error());
    return static_cast<E>(r.value());
  }
  static WriteResult write(E e) { return write_text(value_name(e)); }
};

template <class X>
struct Codec<std::vector<X>> {
  static ReadResult<std::vector<X>> read(const toml::node& v, const ReadCtx& c) {
    const toml::array* a = v.as_array();
    if (a == nullptr) return err(c.error(v, invalid_type(v, "a sequence")));
    std::vector<X> out;
    out.reserve(a->size());
    for (size_t i = 0; i < a->size(); ++i) {
      const ReadCtx child(c, i);
      auto r = Codec<X>::read((*a)[i], child);
      if (!r.ok()) return err(std::move(r).error());
      out.push_back(std::move(r).value());
    }
    return out;
  }
  static WriteResult write(const std::vector<X>& list) {
    auto out = std::make_unique<toml::array>();
    for (const X& x : list) {
      auto w = Codec<X>::write(x);
      if (!w.ok()) return err(std::move(w).error());
      out->push_back(std::move(*w.value()));
    }
    return NodePtr(std::move(out));
  }
};

// A map of names, held in byte order of the name.
template <class X>
struct Codec<std::map<std::string, X>> {
  static ReadResult<std::map<std::string, X>> read(const toml::node& v, const ReadCtx& c) {
    const toml::table* t = v.as_table();
    if (t == nullptr) return err(c.error(v, invalid_type(v, "a map")));
    std::map<std::string, X> out;
    for (const auto& [name, value] : entries_in_order(*t, c.source())) {
      const ReadCtx child(c, name);
      auto r = Codec<X>::read(*value, child);
      if (!r.ok()) return err(std::move(r).error());
      out.emplace(std::string(name), std::move(r).value());
    }
    return out;
  }
  static WriteResult write(const std::map<std::string, X>& map) {
    auto out = std::make_unique<toml::table>();
    for (const auto& [name, x] : map) {
      auto w = Codec<X>::write(x);
      if (!w.ok()) return err(std::move(w).error());
      out->insert_or_assign(name, std::move(*w.value()));
    }
    return NodePtr(std::move(out));
  }
};

// A TOML table kept as it stands.
template <>
struct Codec<toml::table> {
  static ReadResult<toml::table> read(const toml::node& v, const ReadCtx& c);
  static WriteResult write(const toml::table& t) {
    return NodePtr(std::make_unique<toml::table>(t));
  }
};

// Any TOML value kept as it stands.
template <>
struct Codec<TomlValue> {
  static ReadResult<TomlValue> read(const toml::node& v, const ReadCtx&) { return TomlValue(v); }
  static WriteResult write(const TomlValue& v) { return clone_node(v.node()); }
};

// ---- Table declarations ------------------------------------------------------

enum class Presence {
  kRequired,   // absent is an error
  kOptional,   // absent is none (the member is a std::optional)
  kDefaulted,  // absent keeps the member's default
};

// When a key is left out on writing. Absent optional values are always left out.
enum class Skip {
  kNever,
  kWhenDefault,  // the value equals its type's default: an empty list or map, an
                 // enumeration's first value, a sub-table with every key at its default
};

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  // Reads `v` into its member of `t`.
  std::function<Result<void, TomlError>(T& t, const toml::node& v, const ReadCtx& c)> read;
  // Puts the member of `t` under `key` into `out`, unless it is left out.
  std::function<Result<void, std::string>(const T& t, toml::table& out)> write;
};

template <class T>
struct TableSpec {
  std::string_view name;         // "Shell": "struct Shell", "struct Shell with 16 elements"
  std::vector<Field<T>> fields;  // declaration order
};

// Types declared with table_spec (found by argument-dependent lookup).
template <class T>
concept TableType = requires {
  table_spec(static_cast<const T*>(nullptr));
};

namespace table_detail {

template <class C, class M>
using CodecFor = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

inline Result<void, std::string> put(toml::table& out, std::string_view key, WriteResult w) {
  if (!w.ok()) return err(std::move(w).error());
  out.insert_or_assign(key, std::move(*w.value()));
  return {};
}

}  // namespace table_detail

// A key that must be present. `C` overrides the codec of the member's type
// (e.g. UsizeCodec for a uint64_t).
template <class C = void, class T, class M>
Field<T> required_key(std::string_view key, M T::*member) {
  using Co = table_detail::CodecFor<C, M>;
  return {key, Presence::kRequired,
          [member](T& t, const toml::node& v, const ReadCtx& c) -> Result<void, TomlError> {
            auto r = Co::read(v, c);
            if (!r.ok()) return err(std::move(r).error());
            t.*member = std::move(r).value();
            return {};
          },
          [member, key](const T& t, toml::table& out) {
            return table_detail::put(out, key, Co::write(t.*member));
          }};
}

// A key whose absence means none; written only when present.
template <class C = void, class T, class M>
Field<T> optional_key(std::string_view key, std::optional<M> T::*member) {
  using Co = table_detail::CodecFor<C, M>;
  return {key, Presence::kOptional,
          [member](T& t, const toml::node& v, const ReadCtx& c) -> Result<void, TomlError> {
            auto r = Co::read(v, c);
            if (!r.ok()) return err(std::move(r).error());
            t.*member = std::move(r).value();
            return {};
          },
          [member, key](const T& t, toml::table& out) -> Result<void, std::string> {
            if (!(t.*member).has_value()) return {};
            return table_detail::put(out, key, Co::write(*(t.*member)));
          }};
}

// A key whose absence keeps the member's default (its initialiser).
template <class C = void, class T, class M>
Field<T> defaulted_key(std::string_view key, M T::*member, Skip skip = Skip::kNever) {
  using Co = table_detail::CodecFor<C, M>;
  return {key, Presence::kDefaulted,
          [member](T& t, const toml::node& v, const ReadCtx& c) -> Result<void, TomlError> {
            auto r = Co::read(v, c);
            if (!r.ok()) return err(std::move(r).error());
            t.*member = std::move(r).value();
            return {};
          },
          [member, key, skip](const T& t, toml::table& out) -> Result<void, std::string> {
            if (skip == Skip::kWhenDefault && t.*member == M{}) return {};
            return table_detail::put(out, key, Co::write(t.*member));
          }};
}

// ---- Reading and writing a table --------------------------------------------

// "missing field `k`"
std::string missing_field(std::string_view key);
// "duplicate field `k`"
std::string duplicate_field(std::string_view key);
// "invalid length 2, expected struct Adapter with 7 elements" ("with 1 element")
std::string invalid_length_struct(size_t position, std::string_view name, size_t keys);
// "invalid length 16, expected fewer elements in array"
std::string invalid_length_too_long(size_t values);

template <TableType T>
ReadResult<T> read_table(const toml::node& v, const ReadCtx& c) {
  const TableSpec<T>& decl = table_spec(static_cast<const T*>(nullptr));
  const size_t n = decl.fields.size();
  T out{};
  if (const toml::table* t = v.as_table()) {
    std::vector<bool> seen(n, false);
    for (const auto& [key, value] : entries_in_order(*t, c.source())) {
      size_t i = 0;
      while (i < n && decl.fields[i].key != key) ++i;
      if (i == n) continue;  // not ours: skipped with its value
      if (seen[i]) return err(c.error(*value, duplicate_field(key)));
      seen[i] = true;
      const ReadCtx child(c, key);
      auto r = decl.fields[i].read(out, *value, child);
      if (!r.ok()) return err(std::move(r).error());
    }
    for (size_t i = 0; i < n; ++i) {
      if (!seen[i] && decl.fields[i].presence == Presence::kRequired) {
        return err(c.error(v, missing_field(decl.fields[i].key)));
      }
    }
    return out;
  }
  if (const toml::array* a = v.as_array()) {
    for (size_t i = 0; i < n; ++i) {
      if (i < a->size()) {
        const ReadCtx child(c, i);
        auto r = decl.fields[i].read(out, (*a)[i], child);
        if (!r.ok()) return err(std::move(r).error());
      } else if (decl.fields[i].presence == Presence::kRequired) {
        return err(c.error(v, invalid_length_struct(i, decl.name, n)));
      }
    }
    // Text ignores values past the last key; a value tree refuses them.
    if (c.source() == Source::kTree && a->size() > n) {
      return err(c.error(v, invalid_length_too_long(a->size())));
    }
    return out;
  }
  return err(c.error(v, invalid_type(v, "struct " + std::string(decl.name))));
}

template <TableType T>
Result<toml::table, std::string> write_table(const T& t) {
  const TableSpec<T>& decl = table_spec(static_cast<const T*>(nullptr));
  toml::table out;
  for (const Field<T>& f : decl.fields) {
    auto r = f.write(t, out);
    if (!r.ok()) return err(std::move(r).error());
  }
  return out;
}

template <TableType T>
struct Codec<T> {
  static ReadResult<T> read(const toml::node& v, const ReadCtx& c) { return read_table<T>(v, c); }
  static WriteResult write(const T& t) {
    auto r = write_table(t);
    if (!r.ok()) return err(std::move(r).error());
    return NodePtr(std::make_unique<toml::table>(std::move(r).value()));
  }
};

// ---- Entry points --------------------------------------------------------------

// Reads a value of any kind above (normally a table type) from `v`, which
// came from TOML text (Source::kText) or is a value tree (Source::kTree).
template <class X>
ReadResult<X> deserialize(const toml::node& v, Source source) {
  return Codec<X>::read(v, ReadCtx(source));
}

// Writes a table into a value tree, or gives the writer's message.
template <TableType T>
Result<toml::table, std::string> serialize(const T& t) {
  return write_table(t);
}

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_TABLE_H_
