/*
 * Describes how each broker session record is read, and reads SubscribedReply by hand. Each
 * json_record() builds its JsonRecord once, on its first call, and keeps it in a function-local
 * static. The record lists the fields in order, each as a key name, a member pointer and a value
 * reader. Required, optional and defaulted keys differ in how absence and null are handled.
 * SubscribedReply has no record: from_json reads session_id, keeps every other key aside, then
 * maps `role` to a variant position and reads `by` only for busy_controlled.
 */
#include "broker/msg_session.h"

namespace qor::msg {

// The record is heap-allocated and bound to a static reference, so no destructor for it runs at
// program exit. The key order is also the position order of the array form: [1,2,"x"] fills
// session_id, seq and data_b64 in turn.
const JsonRecord<OutputEvent>& OutputEvent::json_record() {
  static const auto& record = *new JsonRecord<OutputEvent>{
      "struct OutputEvent",
      {json_required_key("session_id", &OutputEvent::session_id, json_u64),
       json_required_key("seq", &OutputEvent::seq, json_u64),
       json_required_key("data_b64", &OutputEvent::data_b64, json_string)}};
  return record;
}

// pid is optional, so {"session_id":7}, a null pid and the one-element array [7] all leave pid
// empty. A pid above 4294967295 fails in json_u32.
const JsonRecord<Spawned>& Spawned::json_record() {
  static const auto& record =
      *new JsonRecord<Spawned>{"struct Spawned",
                               {json_required_key("session_id", &Spawned::session_id, json_u64),
                                json_optional_key("pid", &Spawned::pid, json_u32)}};
  return record;
}

// code is optional and read as i32, so -2147483648 is accepted and 2147483648 fails with a range
// error.
const JsonRecord<ExitEvent>& ExitEvent::json_record() {
  static const auto& record =
      *new JsonRecord<ExitEvent>{"struct ExitEvent",
                                 {json_required_key("session_id", &ExitEvent::session_id, json_u64),
                                  json_optional_key("code", &ExitEvent::code, json_i32)}};
  return record;
}

// rows and cols are both required u16 values, so [1,24] fails on length and 65536 fails on range.
const JsonRecord<SizeEvent>& SizeEvent::json_record() {
  static const auto& record =
      *new JsonRecord<SizeEvent>{"struct SizeEvent",
                                 {json_required_key("session_id", &SizeEvent::session_id, json_u64),
                                  json_required_key("rows", &SizeEvent::rows, json_u16),
                                  json_required_key("cols", &SizeEvent::cols, json_u16)}};
  return record;
}

const JsonRecord<DisplacedEvent>& DisplacedEvent::json_record() {
  static const auto& record = *new JsonRecord<DisplacedEvent>{
      "struct DisplacedEvent",
      {json_required_key("session_id", &DisplacedEvent::session_id, json_u64),
       json_required_key("by", &DisplacedEvent::by, json_string)}};
  return record;
}

// With a single field, any array longer than one element fails as "expected fewer elements".
const JsonRecord<ViewerEvictedEvent>& ViewerEvictedEvent::json_record() {
  static const auto& record = *new JsonRecord<ViewerEvictedEvent>{
      "struct ViewerEvictedEvent",
      {json_required_key("session_id", &ViewerEvictedEvent::session_id, json_u64)}};
  return record;
}

// applied_now is defaulted, not optional: when it is absent it is false, [1,9] decodes, and a null
// value fails.
const JsonRecord<AppliedEvent>& AppliedEvent::json_record() {
  static const auto& record = *new JsonRecord<AppliedEvent>{
      "struct AppliedEvent",
      {json_required_key("session_id", &AppliedEvent::session_id, json_u64),
       json_required_key("op_id", &AppliedEvent::op_id, json_u64),
       json_defaulted_key("applied_now", &AppliedEvent::applied_now, json_bool)}};
  return record;
}

// Only session_id is required, so [4] decodes with an empty endpoint, resume_seq 0 and no
// controller_by. Of the four fields, only controller_by accepts null.
const JsonRecord<SessionInfo>& SessionInfo::json_record() {
  static const auto& record = *new JsonRecord<SessionInfo>{
      "struct SessionInfo",
      {json_required_key("session_id", &SessionInfo::session_id, json_u64),
       json_defaulted_key("endpoint", &SessionInfo::endpoint, json_string),
       json_defaulted_key("resume_seq", &SessionInfo::resume_seq, json_u64),
       json_optional_key("controller_by", &SessionInfo::controller_by, json_string)}};
  return record;
}

// Each list element is read as a SessionInfo in object or array form. {}, [] and [[]] all give an
// empty list, while a null list fails as not a sequence.
const JsonRecord<SessionsReply>& SessionsReply::json_record() {
  static const auto& record = *new JsonRecord<SessionsReply>{
      "struct SessionsReply",
      {json_defaulted_key("sessions", &SessionsReply::sessions, json_record_list<SessionInfo>,
                          json_record_list_json<SessionInfo>)}};
  return record;
}

const JsonRecord<ErrorEvent>& ErrorEvent::json_record() {
  static const auto& record = *new JsonRecord<ErrorEvent>{
      "struct ErrorEvent", {json_required_key("message", &ErrorEvent::message, json_string)}};
  return record;
}

namespace {

// Position i names alternative i of SubscribeOutcome's variant, so the switch in from_json relies
// on this order.
constexpr const char* kRoleNames[] = {"controller", "viewer", "busy_controlled", "took_control"};

// The variant's position from the value of `role`: one of the four names,
// or the position itself as a non-negative integer.
Result<size_t, std::string> role_position(const Json& role) {
  if (role.is_string()) {
    const std::string& name = role.get_ref<const std::string&>();
    for (size_t i = 0; i < 4; ++i) {
      if (name == kRoleNames[i]) return i;
    }
    return err("unknown variant `" + name +
               "`, expected one of `controller`, `viewer`, `busy_controlled`, `took_control`");
  }
  // Only non-negative integers count as positions. -1 is a signed integer and 1.0 is a float, so
  // both fall through to the type error.
  if (role.is_number_unsigned()) {
    const uint64_t i = role.get<uint64_t>();
    // Any value from 4 upward is rejected here, so the caller's switch only ever sees 0 to 3.
    if (i > 3) {
      return err("invalid value: integer `" + std::to_string(i) +
                 "`, expected variant index 0 <= i < 4");
    }
    return static_cast<size_t>(i);
  }
  return err(invalid_type(role, "variant identifier"));
}

}  // namespace
}  // namespace qor::msg

namespace qor {

using msg::SubscribedReply;
using msg::SubscribeOutcome;

template <>
Result<SubscribedReply, std::string> from_json<SubscribedReply>(const Json& v) {
  // Arrays are refused here, unlike in the record-based readers, so [3,"viewer"] fails as the
  // wrong type.
  if (!v.is_object()) return err(invalid_type(v, "struct SubscribedReply"));
  std::optional<uint64_t> session_id;
  // session_id is checked while the keys are walked, so a bad value fails first wherever it sits.
  // For example, {"role":"nope","session_id":-1} reports the u64 error, not the unknown role.
  Json rest = Json::object();  // every other key, unexamined, in the order met
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "session_id") {
      auto id = json_u64(it.value());
      if (!id) return err(std::move(id.error()));
      session_id = id.value();
    } else {
      rest[it.key()] = it.value();
    }
  }
  // A missing session_id is reported before a missing or bad role.
  if (!session_id) return err(std::string("missing field `session_id`"));
  auto role = rest.find("role");
  if (role == rest.end()) return err(std::string("missing field `role`"));
  auto pos = msg::role_position(*role);
  if (!pos) return err(std::move(pos.error()));

  SubscribedReply r;
  r.session_id = *session_id;
  // pos holds 0 to 3, so the default case stands for position 3, took_control.
  switch (pos.value()) {
    case 0: r.outcome.value = SubscribeOutcome::Controller{}; break;
    case 1: r.outcome.value = SubscribeOutcome::Viewer{}; break;
    case 2: {
      // `by` is read only for busy_controlled. With any other role, a non-string `by` such as 5 is
      // ignored.
      auto by = rest.find("by");
      if (by == rest.end()) return err(std::string("missing field `by`"));
      auto text = json_string(*by);
      if (!text) return err(std::move(text.error()));
      r.outcome.value = SubscribeOutcome::BusyControlled{std::move(text.value())};
      break;
    }
    default: r.outcome.value = SubscribeOutcome::TookControl{}; break;
  }
  return r;
}

}  // namespace qor
