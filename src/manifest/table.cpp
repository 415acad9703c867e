/*
 * Implements the compiled half of the manifest table layer: key paths and positioned errors for a
 * read context, the fixed message texts, readers of single scalar and enumeration values, the
 * order in which a table's entries are visited, and writers of unsigned and text values. The
 * template readers in the header build a message with describe_value, invalid_type or another text
 * builder and hand it to ReadCtx::error, which adds the key path and, for text input, the
 * position. entries_in_order decides which entry a table reader visits first, and so which bad
 * value gets reported.
 */
#include "manifest/table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "common/text.h"

namespace qor::manifest {
namespace {

// A bare key may hold only ASCII letters, digits, '_' and '-'. An empty key is not bare, so path()
// quotes it.
bool is_bare_key(std::string_view k) {
  if (k.empty()) return false;
  return std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// A float as the messages show it: the shortest digits that read back the
// same, written out without an exponent, with ".0" on whole numbers ("2.0",
// "1.5", "1000000.0" for 1e6, "inf", "NaN").
std::string float_text(double d) {
  // NaN and infinities are handled first because their to_chars text has no 'e' for the parsing
  // below to find.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Scientific form with the shortest round-trip digits puts exactly one digit before the point,
  // so the exponent alone tells where the point goes in the plain form.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);  // e.g. "-1.25e+02"
  const size_t e = sci.find('e');
  std::string sign;
  std::string digits;
  // Keeps the sign and the mantissa digits and drops the point: "-1.25e+02" gives sign "-" and
  // digits "125".
  for (size_t i = 0; i < e; ++i) {
    if (sci[i] == '-') sign = "-";
    if (sci[i] >= '0' && sci[i] <= '9') digits += sci[i];
  }
  // std::stoi accepts the explicit plus sign, so "+02" gives 2.
  const int exp = std::stoi(sci.substr(e + 1));
  std::string whole;
  std::string fraction;
  if (exp >= 0) {
    // n is the count of digits before the point. For 1.25e+02, n=3 and the result is "125.0". For
    // 1.5e+00, n=1, giving whole "1" and fraction "5". For 1e+06, "1" is padded with six zeros.
    const size_t n = static_cast<size_t>(exp) + 1;
    if (digits.size() > n) {
      whole = digits.substr(0, n);
      fraction = digits.substr(n);
    } else {
      whole = digits + std::string(n - digits.size(), '0');
    }
  } else {
    // A negative exponent needs -exp-1 zeros after the point: 1.25e-03 gives fraction "00125" and
    // the text "0.00125".
    whole = "0";
    fraction = std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // An empty fraction becomes "0", so 0.0 (to_chars "0e+00") reads "0.0" and -0.0 reads "-0.0".
  return sign + whole + "." + (fraction.empty() ? "0" : fraction);
}

// The name of a value's kind in the enumeration table-form texts.
std::string_view kind_name(const toml::node& v) {
  switch (v.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    // Every node type not listed above, dates and times included, falls under "datetime".
    default: return "datetime";
  }
}

}  // namespace

// Walks from this context up to the root, then emits the chain root first. Keys are joined with
// '.', and indices are appended as "[i]" with no dot. The root has neither, so it adds nothing.
// Root, "shell", "args", index 0 gives "shell.args[0]".
std::string ReadCtx::path() const {
  std::vector<const ReadCtx*> chain;
  for (const ReadCtx* c = this; c != nullptr; c = c->parent_) chain.push_back(c);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const ReadCtx* c = *it;
    if (c->has_index_) {
      out += "[" + std::to_string(c->index_) + "]";
    } else if (c->has_key_) {
      if (!out.empty()) out += ".";
      out += is_bare_key(c->key_) ? std::string(c->key_) : debug_quote(c->key_);
    }
  }
  return out;
}

TomlError ReadCtx::error(const toml::node& at, std::string message) const {
  TomlError e;
  e.message = std::move(message);
  e.key = path();
  // Positions are taken only for text input; from a tree, line and column are left unset here.
  if (source_ == Source::kText) {
    e.line = at.source().begin.line;
    e.column = at.source().begin.column;
  }
  return e;
}

std::string describe_value(const toml::node& v) {
  switch (v.type()) {
    case toml::node_type::string: return "string " + debug_quote(v.as_string()->get());
    // The integer appears exactly as stored, in signed 64-bit form.
    case toml::node_type::integer: return "integer `" + std::to_string(v.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + float_text(v.as_floating_point()->get()) + "`";
    case toml::node_type::boolean:
      return std::string("boolean `") + (v.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    default: {
      std::ostringstream os;
      // visit calls the lambda for every concrete kind, but only dates, times and date-times are
      // streamed, so any other kind leaves the backticks empty.
      v.visit([&os](const auto& concrete) {
        if constexpr (toml::is_date<decltype(concrete)> || toml::is_time<decltype(concrete)> ||
                      toml::is_date_time<decltype(concrete)>) {
          os << concrete;
        }
      });
      return "datetime `" + os.str() + "`";
    }
  }
}

std::string invalid_type(const toml::node& v, std::string_view expected) {
  return "invalid type: " + describe_value(v) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> names) {
  std::string out = "unknown variant `" + std::string(text) + "`, expected ";
  // One name gives "expected `a`", two give "`a` or `b`", and three or more give "one of `a`, `b`,
  // `c`".
  if (names.empty()) return "unknown variant `" + std::string(text) + "`, there are no variants";
  if (names.size() == 1) return out + "`" + std::string(names[0]) + "`";
  if (names.size() == 2) {
    return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  }
  out += "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string invalid_length_struct(size_t position, std::string_view name, size_t keys) {
  return "invalid length " + std::to_string(position) + ", expected struct " + std::string(name) +
         " with " + std::to_string(keys) + (keys == 1 ? " element" : " elements");
}

std::string invalid_length_too_long(size_t values) {
  return "invalid length " + std::to_string(values) + ", expected fewer elements in array";
}

ReadResult<std::string> read_text(const toml::node& v, const ReadCtx& c) {
  if (const auto* s = v.as_string()) return s->get();
  return err(c.error(v, invalid_type(v, "a string")));
}

ReadResult<bool> read_flag(const toml::node& v, const ReadCtx& c) {
  if (const auto* b = v.as_boolean()) return b->get();
  return err(c.error(v, invalid_type(v, "a boolean")));
}

ReadResult<uint64_t> read_unsigned(const toml::node& v, const ReadCtx& c, uint64_t max,
                                   std::string_view type_name) {
  const auto* i = v.as_integer();
  if (i == nullptr) return err(c.error(v, invalid_type(v, type_name)));
  // TOML integers are signed 64-bit. Checking n < 0 first keeps the cast to uint64_t from
  // wrapping. For example, -1 read as u32 gives "invalid value: integer `-1`, expected u32".
  const int64_t n = i->get();
  if (n < 0 || static_cast<uint64_t>(n) > max) {
    return err(c.error(v, "invalid value: integer `" + std::to_string(n) + "`, expected " +
                              std::string(type_name)));
  }
  return static_cast<uint64_t>(n);
}

ReadResult<size_t> read_enum_index(const toml::node& v, const ReadCtx& c,
                                   std::span<const std::string_view> names) {
  // Linear search; the returned index is the name's position in `names`, which the enum codec
  // casts back to the enumeration.
  auto by_name = [&](std::string_view text, const toml::node& at) -> ReadResult<size_t> {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return i;
    }
    return err(c.error(at, unknown_variant(text, names)));
  };
  if (const auto* s = v.as_string()) return by_name(s->get(), v);
  if (const auto* t = v.as_table()) {
    // The table form must hold exactly one entry, the variant name.
    if (t->empty()) return err(c.error(v, "wanted exactly 1 element, found 0 elements"));
    if (t->size() > 1) return err(c.error(v, "wanted exactly 1 element, more than 1 element"));
    const auto entry = t->begin();  // its pair lives in the iterator
    const auto& [key, value] = *entry;
    // An unknown name is reported at the whole table, not at its entry.
    auto index = by_name(key.str(), v);
    if (!index.ok()) return index;
    // The entry's value marks a unit variant and must be an empty table or empty array; any other
    // kind is named in the message.
    if (const auto* inner = value.as_table()) {
      if (!inner->empty()) return err(c.error(value, "expected empty table"));
    } else if (const auto* inner_array = value.as_array()) {
      if (!inner_array->empty()) return err(c.error(value, "expected empty array"));
    } else {
      return err(c.error(value, "expected table, found " + std::string(kind_name(value))));
    }
    return index;
  }
  // A value that is neither string nor table gets a different text depending on the source.
  if (c.source() == Source::kText) return err(c.error(v, "wanted string or table"));
  return err(c.error(v, "invalid type: unit variant, expected string only"));
}

std::vector<std::pair<std::string_view, const toml::node*>> entries_in_order(const toml::table& t,
                                                                             Source source) {
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  out.reserve(t.size());
  std::vector<toml::source_position> at;
  at.reserve(t.size());
  // Collects entries in the table's own name order, remembering each key's source position.
  for (const auto& [key, value] : t) {
    out.emplace_back(key.str(), &value);
    at.push_back(key.source().begin);
  }
  if (source == Source::kText) {
    // Order of first appearance; the table itself is sorted by name, which
    // breaks ties (keys without a position).
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable sort of indices by line, then column. Keys whose positions tie, such as keys with no
    // position, keep the table's name order.
    std::stable_sort(order.begin(), order.end(), [&at](size_t a, size_t b) {
      if (at[a].line != at[b].line) return at[a].line < at[b].line;
      return at[a].column < at[b].column;
    });
    std::vector<std::pair<std::string_view, const toml::node*>> sorted;
    sorted.reserve(out.size());
    for (size_t i : order) sorted.push_back(out[i]);
    return sorted;
  }
  return out;
}

WriteResult write_unsigned(uint64_t v) {
  // Values above INT64_MAX are refused with a message rather than wrapped into a negative TOML
  // integer.
  if (v > static_cast<uint64_t>(INT64_MAX)) {
    return err("integer `" + std::to_string(v) + "` is too large for a TOML integer");
  }
  return NodePtr(std::make_unique<toml::value<int64_t>>(static_cast<int64_t>(v)));
}

WriteResult write_text(std::string_view s) {
  return NodePtr(std::make_unique<toml::value<std::string>>(std::string(s)));
}

ReadResult<toml::table> Codec<toml::table>::read(const toml::node& v, const ReadCtx& c) {
  // Returns a copy of the table, not a reference into the document.
  if (const auto* t = v.as_table()) return *t;
  return err(c.error(v, invalid_type(v, "a map")));
}

}  // namespace qor::manifest
