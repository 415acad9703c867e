// The broker's session and network records, read from arbitrary JSON text
// in both of their forms: the object keyed by field name and the array of
// the fields in order.
//
// The first input byte picks the record, the rest is the payload's text.
// Properties: a payload and its other form (object turned into the array of
// its fields, array into the object of its fields) decode alike and to the
// same values; so do the object with its keys in reverse order and an unknown
// key added; reading never fails on anything but the payload.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/msg_net.h"
#include "broker/msg_session.h"
#include "common/json.h"
#include "common/json_record.h"
#include "fuzz_check.h"

namespace {

using namespace qor;
using fuzz::check;

// The values of a record as one text, to compare two reads.
class Values {
 public:
  Values& operator<<(uint64_t v) { return add(std::to_string(v)); }
  Values& operator<<(int64_t v) { return add(std::to_string(v)); }
  Values& operator<<(bool v) { return add(v ? "true" : "false"); }
  Values& operator<<(const std::string& v) { return add(dump_json(Json(v))); }
  Values& operator<<(const Json& v) { return add(dump_json(v)); }
  template <class T>
  Values& operator<<(const std::optional<T>& v) {
    if (!v) return add("none");
    return *this << *v;
  }
  const std::string& text() const { return text_; }

 private:
  Values& add(const std::string& s) {
    text_ += s;
    text_ += '|';
    return *this;
  }
  std::string text_;
};

std::string values(const msg::SessionInfo& r) {
  return (Values() << r.session_id << r.endpoint << r.resume_seq << r.controller_by).text();
}
std::string values(const msg::NetStreamInfo& r) {
  return (Values() << r.stream_id << r.conn_id << r.remote_id_hex << r.next_seq << r.finished
                   << r.initiated_locally)
      .text();
}
template <class T>
std::string values(const std::vector<T>& list) {
  std::string out = "[";
  for (const T& e : list) out += values(e) + ";";
  return out + "]";
}
std::string values(const msg::SubscribeOutcome& o) {
  if (auto* busy = std::get_if<msg::SubscribeOutcome::BusyControlled>(&o.value)) {
    return "busy_controlled " + busy->by;
  }
  return std::to_string(o.value.index());
}

// How a field reads when it is missing from an object: its value in the
// array form when a later field is given.
struct FieldSpec {
  std::string name;
  std::string missing;  // JSON text; empty for a required field
};

struct RecordSpec {
  const char* name;
  std::vector<FieldSpec> fields;
  bool has_array_form;
  // The values of the record read from `v`, or nothing when it does not read.
  std::function<std::optional<std::string>(const Json&)> read;
};

template <class T, class F>
std::function<std::optional<std::string>(const Json&)> reader(F describe) {
  return [describe](const Json& v) -> std::optional<std::string> {
    auto r = from_json<T>(v);
    if (!r) return std::nullopt;
    return describe(*r);
  };
}

const std::vector<RecordSpec>& specs() {
  using namespace msg;
  static const std::vector<RecordSpec> kSpecs = {
      {"OutputEvent",
       {{"session_id", ""}, {"seq", ""}, {"data_b64", ""}},
       true,
       reader<OutputEvent>([](const OutputEvent& r) {
         return (Values() << r.session_id << r.seq << r.data_b64).text();
       })},
      {"Spawned",
       {{"session_id", ""}, {"pid", "null"}},
       true,
       reader<Spawned>([](const Spawned& r) {
         return (Values() << r.session_id << std::optional<uint64_t>(r.pid)).text();
       })},
      {"ExitEvent",
       {{"session_id", ""}, {"code", "null"}},
       true,
       reader<ExitEvent>([](const ExitEvent& r) {
         return (Values() << r.session_id << std::optional<int64_t>(r.code)).text();
       })},
      {"SizeEvent",
       {{"session_id", ""}, {"rows", ""}, {"cols", ""}},
       true,
       reader<SizeEvent>([](const SizeEvent& r) {
         return (Values() << r.session_id << uint64_t{r.rows} << uint64_t{r.cols}).text();
       })},
      {"DisplacedEvent",
       {{"session_id", ""}, {"by", ""}},
       true,
       reader<DisplacedEvent>(
           [](const DisplacedEvent& r) { return (Values() << r.session_id << r.by).text(); })},
      {"ViewerEvictedEvent",
       {{"session_id", ""}},
       true,
       reader<ViewerEvictedEvent>(
           [](const ViewerEvictedEvent& r) { return (Values() << r.session_id).text(); })},
      {"AppliedEvent",
       {{"session_id", ""}, {"op_id", ""}, {"applied_now", "false"}},
       true,
       reader<AppliedEvent>([](const AppliedEvent& r) {
         return (Values() << r.session_id << r.op_id << r.applied_now).text();
       })},
      {"SessionInfo",
       {{"session_id", ""}, {"endpoint", "\"\""}, {"resume_seq", "0"}, {"controller_by", "null"}},
       true,
       reader<SessionInfo>([](const SessionInfo& r) { return values(r); })},
      {"SessionsReply",
       {{"sessions", "[]"}},
       true,
       reader<SessionsReply>([](const SessionsReply& r) { return values(r.sessions); })},
      {"ErrorEvent", {{"message", ""}}, true, reader<ErrorEvent>([](const ErrorEvent& r) {
         return (Values() << r.message).text();
       })},
      {"SubscribedReply",
       {{"session_id", ""}, {"role", ""}},
       false,
       reader<SubscribedReply>([](const SubscribedReply& r) {
         return (Values() << r.session_id).text() + values(r.outcome);
       })},
      {"NetStatusReply",
       {{"enabled", ""}, {"node_id_hex", "null"}, {"addr", "null"}, {"conn_count", "0"}},
       true,
       reader<NetStatusReply>([](const NetStatusReply& r) {
         return (Values() << r.enabled << r.node_id_hex << r.addr << r.conn_count).text();
       })},
      {"NetDialed",
       {{"conn_id", ""},
        {"remote_id_hex", ""},
        {"op_id", "null"},
        {"applied_now", "false"},
        {"remote_addr", "null"}},
       true,
       reader<NetDialed>([](const NetDialed& r) {
         return (Values() << r.conn_id << r.remote_id_hex << r.op_id << r.applied_now
                          << r.remote_addr)
             .text();
       })},
      {"NetStreamOpened",
       {{"stream_id", ""}, {"conn_id", ""}, {"op_id", "null"}, {"applied_now", "false"}},
       true,
       reader<NetStreamOpened>([](const NetStreamOpened& r) {
         return (Values() << r.stream_id << r.conn_id << r.op_id << r.applied_now).text();
       })},
      {"NetSent",
       {{"stream_id", ""}, {"op_id", ""}, {"applied_now", "false"}},
       true,
       reader<NetSent>([](const NetSent& r) {
         return (Values() << r.stream_id << r.op_id << r.applied_now).text();
       })},
      {"NetStreamInfo",
       {{"stream_id", ""},
        {"conn_id", ""},
        {"remote_id_hex", ""},
        {"next_seq", ""},
        {"finished", "false"},
        {"initiated_locally", "false"}},
       true,
       reader<NetStreamInfo>([](const NetStreamInfo& r) { return values(r); })},
      {"NetStreamsReply",
       {{"streams", "[]"}},
       true,
       reader<NetStreamsReply>([](const NetStreamsReply& r) { return values(r.streams); })},
      {"PairJoinReply",
       {{"ok", ""}, {"class", "null"}, {"retry_after_secs", "null"}, {"detail", "\"\""}},
       true,
       reader<PairJoinReply>([](const PairJoinReply& r) {
         return (Values() << r.ok << r.class_ << r.retry_after_secs << r.detail).text();
       })},
      {"NetStreamData",
       {{"stream_id", ""}, {"seq", ""}, {"data_b64", ""}},
       true,
       reader<NetStreamData>([](const NetStreamData& r) {
         return (Values() << r.stream_id << r.seq << r.data_b64).text();
       })},
      {"NetStreamEof",
       {{"stream_id", ""}, {"next_seq", ""}},
       true,
       reader<NetStreamEof>(
           [](const NetStreamEof& r) { return (Values() << r.stream_id << r.next_seq).text(); })},
      {"NetPresenceEvent",
       {{"seq", ""}, {"kind", ""}, {"conn_id", ""}, {"remote_id_hex", ""}},
       true,
       reader<NetPresenceEvent>([](const NetPresenceEvent& r) {
         return (Values() << r.seq << r.kind << r.conn_id << r.remote_id_hex).text();
       })},
  };
  return kSpecs;
}

// The array of an object's fields, when one says the same.
std::optional<Json> as_array(const RecordSpec& decl, const Json& object) {
  size_t given = 0;  // fields up to the last one the object gives
  for (size_t i = 0; i < decl.fields.size(); ++i) {
    if (object.contains(decl.fields[i].name)) given = i + 1;
  }
  Json array = Json::array();
  for (size_t i = 0; i < given; ++i) {
    const FieldSpec& f = decl.fields[i];
    if (object.contains(f.name)) {
      array.push_back(object[f.name]);
    } else if (f.missing.empty()) {
      return std::nullopt;  // a required field is missing: neither form reads
    } else {
      array.push_back(Json::parse(f.missing));
    }
  }
  return array;
}

// The object of an array's fields, when it has no more than the record.
std::optional<Json> as_object(const RecordSpec& decl, const Json& array) {
  if (array.size() > decl.fields.size()) return std::nullopt;
  Json object = Json::object();
  for (size_t i = 0; i < array.size(); ++i) object[decl.fields[i].name] = array[i];
  return object;
}

Json reversed_with_unknown_key(const Json& object) {
  Json out = Json::object();
  out["an unknown key"] = Json::array({1, "two"});
  for (auto it = object.rbegin(); it != object.rend(); ++it) out[it.key()] = it.value();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const RecordSpec& decl = specs()[data[0] % specs().size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto payload = parse_json(text, RepeatedKeys::kLastWins);
  if (!payload) return 0;
  const std::optional<std::string> read = decl.read(*payload);

  auto agree = [&](const Json& other, const char* what) {
    const std::optional<std::string> again = decl.read(other);
    check(again.has_value() == read.has_value() && (!read || *again == *read), what,
          std::string(decl.name) + ": " + dump_json(*payload) + " vs " + dump_json(other));
  };
  if (payload->is_object()) {
    agree(reversed_with_unknown_key(*payload), "key order and unknown keys change nothing");
    if (decl.has_array_form) {
      if (auto array = as_array(decl, *payload))
        agree(*array, "the array form reads as the object");
    }
  } else if (payload->is_array() && decl.has_array_form) {
    if (auto object = as_object(decl, *payload))
      agree(*object, "the object form reads as the array");
  }
  return 0;
}
