// What the broker records need beyond common/json.h: lists of nested
// records, and the outcome of a record read as a Result. Internal to the msg
// module.
#ifndef QOR_BROKER_MSG_FIELDS_H_
#define QOR_BROKER_MSG_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace qor::msg::detail {

// A list of records, each read by T::from_json; the first bad element fails
// the whole list and nothing of it is kept.
template <class T>
JsonField list_field(std::string_view key, std::vector<T>& out, bool required) {
  return JsonField{key, required, [&out](const Json& v) -> std::optional<std::string> {
                     if (!v.is_array()) return invalid_type(v, "a sequence");
                     std::vector<T> items;
                     items.reserve(v.size());
                     for (const Json& e : v) {
                       auto r = T::from_json(e);
                       if (!r) return r.error();
                       items.push_back(std::move(r.value()));
                     }
                     out = std::move(items);
                     return std::nullopt;
                   }};
}

// The outcome of read_json_record into `rec` as a Result. `rec` is taken by
// reference so that it is moved only after the reader has filled it.
template <class T>
Result<T, std::string> finish(std::optional<std::string> error, T& rec) {
  if (error) return err(std::move(*error));
  return std::move(rec);
}

}  // namespace qor::msg::detail

#endif  // QOR_BROKER_MSG_FIELDS_H_
