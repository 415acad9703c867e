#include "common/json.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text.h"

namespace qor {
namespace {

// Builds a value from the parser's events. Objects are filled in the order
// their keys first appear; a repeated key either stops the parse or gives
// its new value to the first occurrence, as the policy says. Finding a key
// again must not cost a scan of the object (a payload may hold tens of
// thousands of keys), so an object past a few keys gets a hash index from
// key to position.
class Builder {
 public:
  explicit Builder(RepeatedKeys keys) : keys_(keys) { stack_.reserve(kUsualDepth); }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

  // The parser's event interface (nlohmann's SAX); returning false stops it.
  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(Json::number_integer_t n) { return put(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return put(n); }
  bool number_float(Json::number_float_t d, const std::string&) { return put(d); }
  bool string(std::string& s) {
    if (s.size() < kJsonTakeStringFrom) return put(Json(s));
    return put(std::move(s));
  }
  bool binary(Json::binary_t&) {  // JSON text has no binary values
    error_ = "binary value";
    return false;
  }
  bool start_object(std::size_t) {
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(kUsualKeys);
    return open(std::move(object));
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k);
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

 private:
  // Objects with fewer keys are searched in place: records and envelopes
  // have a handful, and a scan beats building a table for them.
  static constexpr size_t kIndexFrom = 16;
  // Room made up front: the envelopes and records on the sockets nest two
  // deep and hold a handful of keys, so most parses grow nothing.
  static constexpr size_t kUsualDepth = 4;
  static constexpr size_t kUsualKeys = 4;

  struct Open {
    Json* value;
    std::unordered_map<std::string, size_t> index;  // key -> position, once indexed
  };

  bool put(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      last_ = &root_;
    } else if (Json::array_t* array = stack_.back().value->get_ptr<Json::array_t*>()) {
      array->push_back(std::move(v));
      last_ = &array->back();
    } else {
      *slot_ = std::move(v);
      last_ = slot_;
    }
    return true;
  }

  bool open(Json&& container) {
    if (stack_.size() >= kJsonMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    put(std::move(container));
    stack_.push_back(Open{last_, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  RepeatedKeys keys_;
  Json root_;
  std::vector<Open> stack_;  // the containers not closed yet, outermost first
  Json* slot_ = nullptr;     // where the current key's value goes
  Json* last_ = nullptr;     // the value put last
  std::string error_;
};

bool Builder::key(std::string& k) {
  Open& open = stack_.back();
  Json::object_t& object = open.value->get_ref<Json::object_t&>();
  std::optional<size_t> found;
  if (open.index.empty()) {
    for (size_t i = 0; i < object.size(); ++i) {
      if (object.begin()[i].first == k) {
        found = i;
        break;
      }
    }
  } else if (auto it = open.index.find(k); it != open.index.end()) {
    found = it->second;
  }
  if (found) {
    const bool reject = keys_ == RepeatedKeys::kReject ||
                        (keys_ == RepeatedKeys::kRejectTopLevel && stack_.size() == 1);
    if (reject) {
      error_ = "duplicate field `" + k + "`";
      return false;
    }
    slot_ = &object.begin()[*found].second;
    return true;
  }
  if (!open.index.empty()) open.index.emplace(k, object.size());
  object.emplace_back(std::move(k), nullptr);
  slot_ = &object.back().second;
  if (object.size() == kIndexFrom) {
    for (size_t i = 0; i < object.size(); ++i) open.index.emplace(object.begin()[i].first, i);
  }
  return true;
}

// An integer of type T. A value built in code may hold a non-negative number
// as signed; parsed text holds every one as unsigned: both read alike.
template <class T>
Result<T, std::string> json_integer(const Json& v, std::string_view expected) {
  auto out_of_range = [&](auto n) {
    return err("invalid value: integer `" + std::to_string(n) + "`, expected " +
               std::string(expected));
  };
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (!std::in_range<T>(n)) return out_of_range(n);
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (!std::in_range<T>(n)) return out_of_range(n);
    return static_cast<T>(n);
  }
  return err(invalid_type(v, expected));
}

std::string format_float(double d) {
  Json j = d;
  std::string s = j.dump();
  if (s.find_first_of(".eE") == std::string::npos && s != "null") s += ".0";
  return s;
}

// "line L column C" of byte `at`, both counted from 1, columns in bytes.
std::string position_of(std::string_view text, size_t at) {
  const std::string_view before = text.substr(0, at);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t line_start = before.rfind('\n');
  const size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

std::optional<std::string> refuse_json_bytes(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return std::string("expected value at line 1 column 1 (byte-order mark)");
  }
  // nlohmann takes a raw NUL for the end of the input and would accept
  // whatever follows it; no JSON text holds one (a string writes \u0000).
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return "raw NUL byte at " + position_of(text, nul);
  }
  return std::nullopt;
}

Result<Json, std::string> parse_json(std::string_view text, RepeatedKeys keys) {
  if (auto refused = refuse_json_bytes(text)) return err(std::move(*refused));
  Builder builder(keys);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
      return err(builder.error());
    }
  } catch (const Json::exception& e) {
    return err(std::string(e.what()));
  }
  return std::move(builder.root());
}

std::string dump_json(const Json& v) { return v.dump(); }

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

Result<uint64_t, std::string> json_u64(const Json& v) { return json_integer<uint64_t>(v, "u64"); }
Result<uint32_t, std::string> json_u32(const Json& v) { return json_integer<uint32_t>(v, "u32"); }
Result<uint16_t, std::string> json_u16(const Json& v) { return json_integer<uint16_t>(v, "u16"); }
Result<int64_t, std::string> json_i64(const Json& v) { return json_integer<int64_t>(v, "i64"); }
Result<int32_t, std::string> json_i32(const Json& v) { return json_integer<int32_t>(v, "i32"); }

Result<bool, std::string> json_bool(const Json& v) {
  if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::string, std::string> json_string(const Json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<Json, std::string> json_value(const Json& v) { return v; }

std::optional<std::string> read_json_record(const Json& v, std::string_view name,
                                            std::initializer_list<JsonField> fields,
                                            bool allow_array) {
  return read_json_record(v, name, std::span<const JsonField>(fields.begin(), fields.size()),
                          allow_array);
}

std::optional<std::string> read_json_record(const Json& v, std::string_view name,
                                            std::span<const JsonField> fields, bool allow_array) {
  const size_t count = fields.size();
  if (v.is_object()) {
    std::vector<bool> seen(count, false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      size_t i = 0;
      for (const JsonField& f : fields) {
        if (f.key == it.key()) {
          if (auto e = f.read(it.value())) return e;
          seen[i] = true;
          break;
        }
        ++i;
      }
    }
    size_t i = 0;
    for (const JsonField& f : fields) {
      if (f.required && !seen[i]) return "missing field `" + std::string(f.key) + "`";
      ++i;
    }
    return std::nullopt;
  }
  if (v.is_array() && allow_array) {
    const std::string expected = std::string(name) + " with " + std::to_string(count) +
                                 (count == 1 ? " element" : " elements");
    size_t i = 0;
    for (const JsonField& f : fields) {
      if (i >= v.size()) {
        if (f.required) return "invalid length " + std::to_string(i) + ", expected " + expected;
      } else if (auto e = f.read(v[i])) {
        return e;
      }
      ++i;
    }
    // The values the record takes are read first, so a bad one is reported
    // before the surplus.
    if (v.size() > count) {
      return "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
    }
    return std::nullopt;
  }
  return invalid_type(v, name);
}

JsonField json_field_u64(std::string_view key, uint64_t& out, bool required) {
  return json_field(key, out, required, json_u64);
}
JsonField json_field_u32(std::string_view key, uint32_t& out, bool required) {
  return json_field(key, out, required, json_u32);
}
JsonField json_field_string(std::string_view key, std::string& out, bool required) {
  return json_field(key, out, required, json_string);
}
JsonField json_field_bool(std::string_view key, bool& out, bool required) {
  return json_field(key, out, required, json_bool);
}
JsonField json_field_opt_string(std::string_view key, std::optional<std::string>& out) {
  return json_opt_field(key, out, json_string);
}
JsonField json_field_any(std::string_view key, Json& out, bool required) {
  return json_field(key, out, required, json_value);
}

}  // namespace qor
