// A JSON record declared once: its name in messages and its keys in field
// order, each bound to a member. The one declaration drives both the reader
// and the writer, so a key is spelled in one place:
//
//   const JsonRecord<Seed>& seed_record() {
//     static const auto& record = *new JsonRecord<Seed>{"struct Seed", {
//         json_required_key("parent_pid", &Seed::parent_pid, json_u32),
//         json_required_key("session_id", &Seed::session_id, json_string),
//         json_optional_key("cwd", &Seed::cwd, json_string),
//         json_required_key("created", &Seed::created, json_string),
//     }};
//     return record;
//   }
//
// Reading follows read_json_record (json.h): the object form (any key order,
// unknown keys skipped, the first bad value before the first missing required
// key) or the array of the values in field order. Writing gives an object
// with the keys in field order: a required or defaulted key always, an
// optional key only when its member holds a value.
//
// A declaration is not changed after it is built; any thread may use it. It
// is made once and never destroyed (as in the example): connection threads
// are detached and may still read a record while the process exits and
// destroys its static objects.
//
// A record type R names its declaration as a static member,
//   static const JsonRecord<R>& json_record();
// and is then read by from_json<R> and written by to_json, the one pair for
// every record (a record read by hand specializes from_json instead).
#ifndef QOR_COMMON_JSON_RECORD_H_
#define QOR_COMMON_JSON_RECORD_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace qor {

// One key of a record R.
template <class R>
struct JsonKey {
  std::string_view key;
  bool required;
  // Stores the key's value in the record; an error text or nothing.
  std::function<std::optional<std::string>(R&, const Json&)> read;
  // Adds the key to the object `out`, or leaves it out (an absent optional).
  std::function<void(const R&, Json& out)> write;
};

template <class R>
class JsonRecord {
 public:
  // `name` names the record in messages, e.g. "struct Seed".
  JsonRecord(std::string_view name, std::vector<JsonKey<R>> keys)
      : name_(name), keys_(std::move(keys)) {}

  // The record read from `v`, starting from R{}: a defaulted key that is
  // missing keeps R's default.
  Result<R, std::string> read(const Json& v) const {
    R r{};
    std::vector<JsonField> fields;
    fields.reserve(keys_.size());
    for (const JsonKey<R>& k : keys_) {
      fields.push_back(
          JsonField{k.key, k.required, [&r, &k](const Json& value) { return k.read(r, value); }});
    }
    if (auto e = read_json_record(v, name_, fields)) return err(std::move(*e));
    return r;
  }

  // The record as a JSON object.
  Json write(const R& r) const {
    Json out = Json::object();
    for (const JsonKey<R>& k : keys_) k.write(r, out);
    return out;
  }

 private:
  std::string_view name_;
  std::vector<JsonKey<R>> keys_;
};

// A key whose value is read by `reader` (a typed reader of json.h, or any
// function from Json to Result<T, std::string>) and written by `writer` (a
// function from T to Json).
template <class R, class T, class Reader, class Writer>
JsonKey<R> json_value_key(std::string_view key, T R::*member, bool required, Reader reader,
                          Writer writer) {
  return JsonKey<R>{
      key, required,
      [member, reader](R& r, const Json& v) -> std::optional<std::string> {
        auto value = reader(v);
        if (!value) return value.error();
        r.*member = std::move(value).value();
        return std::nullopt;
      },
      [key, member, writer](const R& r, Json& out) { out[std::string(key)] = writer(r.*member); }};
}

// The writer of a value that converts to JSON as it stands (numbers, texts,
// booleans, JSON values).
template <class T>
Json json_plain(const T& v) {
  return Json(v);
}

// A key that must be present; always written.
template <class R, class T, class Reader, class Writer>
JsonKey<R> json_required_key(std::string_view key, T R::*member, Reader reader, Writer writer) {
  return json_value_key(key, member, true, reader, writer);
}
template <class R, class T, class Reader>
JsonKey<R> json_required_key(std::string_view key, T R::*member, Reader reader) {
  return json_value_key(key, member, true, reader, json_plain<T>);
}

// A key that may be missing (the member keeps its default); always written.
template <class R, class T, class Reader, class Writer>
JsonKey<R> json_defaulted_key(std::string_view key, T R::*member, Reader reader, Writer writer) {
  return json_value_key(key, member, false, reader, writer);
}
template <class R, class T, class Reader>
JsonKey<R> json_defaulted_key(std::string_view key, T R::*member, Reader reader) {
  return json_value_key(key, member, false, reader, json_plain<T>);
}

// A key that may be missing or null, both read as nothing; written only when
// the member holds a value.
template <class R, class T, class Reader, class Writer>
JsonKey<R> json_optional_key(std::string_view key, std::optional<T> R::*member, Reader reader,
                             Writer writer) {
  return JsonKey<R>{key, false,
                    [member, reader](R& r, const Json& v) -> std::optional<std::string> {
                      if (v.is_null()) {
                        (r.*member).reset();
                        return std::nullopt;
                      }
                      auto value = reader(v);
                      if (!value) return value.error();
                      r.*member = std::move(value).value();
                      return std::nullopt;
                    },
                    [key, member, writer](const R& r, Json& out) {
                      if (r.*member) out[std::string(key)] = writer(*(r.*member));
                    }};
}
template <class R, class T, class Reader>
JsonKey<R> json_optional_key(std::string_view key, std::optional<T> R::*member, Reader reader) {
  return json_optional_key(key, member, reader, json_plain<T>);
}

// The record R read from `v` by its declaration.
template <class R>
Result<R, std::string> from_json(const Json& v) {
  return R::json_record().read(v);
}

// The record as a JSON object, by its declaration.
template <class R>
Json to_json(const R& r) {
  return R::json_record().write(r);
}

// A list of records, each read by from_json<R>; the first bad element fails
// the whole list.
template <class R>
Result<std::vector<R>, std::string> json_record_list(const Json& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<R> items;
  items.reserve(v.size());
  for (const Json& e : v) {
    auto item = from_json<R>(e);
    if (!item) return err(std::move(item).error());
    items.push_back(std::move(item).value());
  }
  return items;
}

// The list of records as a JSON array.
template <class R>
Json json_record_list_json(const std::vector<R>& items) {
  Json out = Json::array();
  for (const R& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace qor

#endif  // QOR_COMMON_JSON_RECORD_H_
