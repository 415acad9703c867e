#include "wire/request.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "common/json.h"

namespace qor::codec {
namespace {

// Entries kept of an array or object that is a field's value.
constexpr size_t kKeptEntries = 2;
// The envelope's array form: version, kind, payload.
constexpr size_t kEnvelopeFields = 3;
// Top-level keys are searched in place up to this many, then hashed.
constexpr size_t kIndexFrom = 16;

// What becomes of the values inside an open container.
enum class Keep {
  kEnvelope,  // the outermost value: version, kind and payload kept
  kRecord,    // a declared payload: the record's keys kept
  kValue,     // a field's array or object: a few plain entries kept
  kEmpty,     // a container inside a field's value: kept empty
  kNothing,   // dropped
};

struct Open {
  Keep keep;
  Json* value;               // where kept entries go; null when nothing is kept
  size_t length = 0;         // array values seen
  Json* slot = nullptr;      // object: where the current key's value goes, or nothing
  bool payload_key = false;  // the envelope object: the current key is "payload"
};

// The SAX handler (nlohmann's event interface; false stops the parse).
class RequestReader {
 public:
  RequestReader(std::span<const PayloadShape> shapes, std::optional<std::string_view> kind_hint)
      : shapes_(shapes), kind_hint_(kind_hint) {
    stack_.reserve(4);
  }

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(Json::number_integer_t n) { return put(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return put(n); }
  bool number_float(Json::number_float_t d, const std::string&) { return put(d); }
  bool string(std::string& s) {
    Json* slot = target();
    if (slot == nullptr) return true;
    *slot = s.size() < kJsonTakeStringFrom ? Json(s) : Json(std::move(s));
    return true;
  }
  bool binary(Json::binary_t&) {
    error_ = "binary value";
    return false;
  }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k);
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }
  Json& top() { return top_; }
  // The top-level array's length (the envelope's array form).
  size_t top_length() const { return top_length_; }
  // The record's array form held more values than were kept: their number.
  size_t cut_payload_length() const { return cut_length_; }
  // The payload came before the kind, so it was not kept.
  bool payload_before_kind() const { return payload_before_kind_; }

 private:
  // Where the next value goes, or null when it is dropped; for an array
  // the value's place is made here.
  Json* target();
  // The shape of the kind the payload belongs to, if declared.
  const PayloadShape* shape_of_payload();

  bool put(Json&& v) {
    if (Json* slot = target()) *slot = std::move(v);
    return true;
  }
  bool open(bool object);
  bool close() {
    const Open done = stack_.back();
    stack_.pop_back();
    if (done.keep == Keep::kEnvelope && !done.value->is_object()) top_length_ = done.length;
    if (done.keep == Keep::kRecord && done.value->is_array() && done.length > record_fields_) {
      cut_length_ = done.length;
    }
    return true;
  }

  std::span<const PayloadShape> shapes_;
  std::optional<std::string_view> kind_hint_;
  Json top_;
  std::vector<Open> stack_;
  // The keys of the top-level object not kept in top_, for refusing a
  // repeated one.
  std::vector<std::string> top_keys_;
  std::unordered_set<std::string> top_index_;
  // Set as the payload opens as a declared record.
  const PayloadShape* record_ = nullptr;
  size_t record_fields_ = 0;
  size_t top_length_ = 0;
  size_t cut_length_ = 0;
  bool payload_before_kind_ = false;
  std::string error_;
};

Json* RequestReader::target() {
  if (stack_.empty()) return &top_;
  Open& open = stack_.back();
  if (open.value == nullptr) return nullptr;
  const bool object = open.value->is_object();
  if (object) return std::exchange(open.slot, nullptr);
  Json::array_t& array = open.value->get_ref<Json::array_t&>();
  const size_t index = open.length++;
  size_t room = 0;
  switch (open.keep) {
    case Keep::kEnvelope: room = kEnvelopeFields; break;
    case Keep::kRecord: room = record_fields_; break;
    case Keep::kValue: room = kKeptEntries; break;
    default: room = 0;
  }
  if (index >= room) return nullptr;
  array.emplace_back(nullptr);
  return &array.back();
}

const PayloadShape* RequestReader::shape_of_payload() {
  std::optional<std::string_view> kind = kind_hint_;
  if (!kind) {
    // The kind read so far: the object's "kind" key, or the array's second value.
    const Json* k = nullptr;
    if (top_.is_object()) {
      if (auto it = top_.find("kind"); it != top_.end()) k = &*it;
    } else if (top_.is_array() && top_.size() > 1) {
      k = &top_[1];
    }
    if (k == nullptr) {
      payload_before_kind_ = true;
      return nullptr;
    }
    if (!k->is_string()) return nullptr;
    kind = k->get_ref<const std::string&>();
  }
  if (*kind == hello_shape().kind) return &hello_shape();
  for (const PayloadShape& s : shapes_) {
    if (s.kind == *kind) return &s;
  }
  return nullptr;
}

bool RequestReader::open(bool object) {
  if (stack_.size() >= kJsonMaxDepth) {
    error_ = "recursion limit exceeded";
    return false;
  }
  // The payload is the envelope's "payload" value or its third value.
  const bool payload =
      stack_.size() == 1 && (top_.is_object() ? stack_[0].payload_key : stack_[0].length == 2);
  const Keep parent = stack_.empty() ? Keep::kEnvelope : stack_.back().keep;
  Json* slot = target();
  Keep keep = Keep::kNothing;
  if (stack_.empty()) {
    keep = Keep::kEnvelope;
  } else if (slot != nullptr) {
    if (payload) {
      record_ = shape_of_payload();
      if (record_ != nullptr) {
        keep = Keep::kRecord;
        record_fields_ = record_->keys.size();
      }
    } else if (parent == Keep::kEnvelope || parent == Keep::kRecord) {
      keep = Keep::kValue;
    } else if (parent == Keep::kValue) {
      keep = Keep::kEmpty;
    }
  }
  if (slot != nullptr) {
    *slot = object ? Json::object() : Json::array();
    if (keep == Keep::kNothing) *slot = nullptr;  // a payload not kept reads as null
  }
  const bool kept = slot != nullptr && keep != Keep::kNothing && keep != Keep::kEmpty;
  stack_.push_back(Open{keep, kept ? slot : nullptr});
  return true;
}

bool RequestReader::key(std::string& k) {
  Open& open = stack_.back();
  if (open.keep == Keep::kEnvelope) {
    // A repeated key of the envelope stops the parse, as parse_json does.
    // The three keys kept are looked up where they are kept; others apart.
    const bool kept = k == "protocol_version" || k == "kind" || k == "payload";
    bool repeated = false;
    if (kept) {
      repeated = open.value->contains(k);
    } else if (top_index_.empty()) {
      for (const std::string& seen : top_keys_) repeated = repeated || seen == k;
    } else {
      repeated = top_index_.count(k) > 0;
    }
    if (repeated) {
      error_ = "duplicate field `" + k + "`";
      return false;
    }
    open.payload_key = k == "payload";
    if (kept) {
      open.slot = &(*open.value)[k];
    } else if (!top_index_.empty()) {
      top_index_.insert(std::move(k));
    } else {
      top_keys_.push_back(std::move(k));
      if (top_keys_.size() == kIndexFrom) {
        top_index_.insert(top_keys_.begin(), top_keys_.end());
        top_keys_.clear();
      }
    }
    return true;
  }
  if (open.value == nullptr) return true;
  Json::object_t& object = open.value->get_ref<Json::object_t&>();
  // Inside a record or value the last of a repeated key wins, at its first
  // key's position.
  for (auto& entry : object) {
    if (entry.first == k) {
      open.slot = &entry.second;
      return true;
    }
  }
  bool wanted = false;
  if (open.keep == Keep::kRecord) {
    for (std::string_view field : record_->keys) wanted = wanted || field == k;
  } else {
    wanted = object.size() < kKeptEntries;
  }
  if (wanted) {
    object.emplace_back(std::move(k), nullptr);
    open.slot = &object.back().second;
  }
  return true;
}

Result<frame::Envelope, std::string> read_request(std::string_view body,
                                                  std::span<const PayloadShape> shapes,
                                                  std::optional<std::string_view> kind_hint) {
  RequestReader reader(shapes, kind_hint);
  try {
    if (!Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
      return err(reader.error());
    }
  } catch (const Json::exception& e) {
    return err(std::string(e.what()));
  }
  // A payload written before its kind is read again, now that the kind is
  // known: the body is parsed a second time rather than kept as a tree.
  if (!kind_hint && reader.payload_before_kind()) {
    const Json& top = reader.top();
    if (auto it = top.find("kind"); it != top.end() && it->is_string()) {
      const std::string& kind = it->get_ref<const std::string&>();
      bool declared = kind == hello_shape().kind;
      for (const PayloadShape& s : shapes) declared = declared || s.kind == kind;
      if (declared) return read_request(body, shapes, std::string_view(kind));
    }
  }
  const size_t top_length = reader.top_length();
  const size_t cut = reader.cut_payload_length();
  auto envelope = frame::Envelope::from_json(std::move(reader.top()));
  if (!envelope) return envelope;
  if (top_length > kEnvelopeFields) {
    return err("invalid length " + std::to_string(top_length) +
               ", expected fewer elements in array");
  }
  envelope->cut_payload_length = cut;
  return envelope;
}

}  // namespace

const PayloadShape& hello_shape() {
  static const auto& shape = *new PayloadShape{"hello", {"protocol_version", "role"}};
  return shape;
}

IoResult<frame::Envelope> decode_request(std::string_view body,
                                         std::span<const PayloadShape> shapes) {
  if (auto refused = refuse_json_bytes(body)) return err(IoError(IoKind::kInvalidData, *refused));
  auto envelope = read_request(body, shapes, std::nullopt);
  if (!envelope) return err(IoError(IoKind::kInvalidData, std::move(envelope).error()));
  return std::move(envelope).value();
}

}  // namespace qor::codec
