#include "broker/msg_session.h"

#include "broker/msg_fields.h"

namespace qor::msg {

using detail::finish;
using detail::list_field;

Result<OutputEvent, std::string> OutputEvent::from_json(const Json& v) {
  OutputEvent r;
  return finish(read_json_record(v, "struct OutputEvent",
                            {json_field_u64("session_id", r.session_id),
                             json_field_u64("seq", r.seq),
                             json_field_string("data_b64", r.data_b64)}),
                r);
}

Result<Spawned, std::string> Spawned::from_json(const Json& v) {
  Spawned r;
  return finish(read_json_record(v, "struct Spawned",
                            {json_field_u64("session_id", r.session_id),
                             json_opt_field("pid", r.pid, json_u32)}),
                r);
}

Result<ExitEvent, std::string> ExitEvent::from_json(const Json& v) {
  ExitEvent r;
  return finish(read_json_record(v, "struct ExitEvent",
                            {json_field_u64("session_id", r.session_id),
                             json_opt_field("code", r.code, json_i32)}),
                r);
}

Result<SizeEvent, std::string> SizeEvent::from_json(const Json& v) {
  SizeEvent r;
  return finish(read_json_record(v, "struct SizeEvent",
                            {json_field_u64("session_id", r.session_id),
                             json_field("rows", r.rows, true, json_u16),
                             json_field("cols", r.cols, true, json_u16)}),
                r);
}

Result<DisplacedEvent, std::string> DisplacedEvent::from_json(const Json& v) {
  DisplacedEvent r;
  return finish(read_json_record(v, "struct DisplacedEvent",
                            {json_field_u64("session_id", r.session_id),
                             json_field_string("by", r.by)}),
                r);
}

Result<ViewerEvictedEvent, std::string> ViewerEvictedEvent::from_json(const Json& v) {
  ViewerEvictedEvent r;
  return finish(read_json_record(v, "struct ViewerEvictedEvent",
                            {json_field_u64("session_id", r.session_id)}),
                r);
}

Result<AppliedEvent, std::string> AppliedEvent::from_json(const Json& v) {
  AppliedEvent r;
  return finish(read_json_record(v, "struct AppliedEvent",
                            {json_field_u64("session_id", r.session_id),
                             json_field_u64("op_id", r.op_id),
                             json_field_bool("applied_now", r.applied_now, false)}),
                r);
}

Result<SessionInfo, std::string> SessionInfo::from_json(const Json& v) {
  SessionInfo r;
  return finish(read_json_record(v, "struct SessionInfo",
                            {json_field_u64("session_id", r.session_id),
                             json_field_string("endpoint", r.endpoint, false),
                             json_field_u64("resume_seq", r.resume_seq, false),
                             json_field_opt_string("controller_by", r.controller_by)}),
                r);
}

Result<SessionsReply, std::string> SessionsReply::from_json(const Json& v) {
  SessionsReply r;
  return finish(read_json_record(v, "struct SessionsReply",
                            {list_field("sessions", r.sessions, false)}),
                r);
}

Result<ErrorEvent, std::string> ErrorEvent::from_json(const Json& v) {
  ErrorEvent r;
  return finish(read_json_record(v, "struct ErrorEvent", {json_field_string("message", r.message)}),
                r);
}

namespace {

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
  if (role.is_number_unsigned()) {
    const uint64_t i = role.get<uint64_t>();
    if (i > 3) {
      return err("invalid value: integer `" + std::to_string(i) +
                 "`, expected variant index 0 <= i < 4");
    }
    return static_cast<size_t>(i);
  }
  return err(invalid_type(role, "variant identifier"));
}

}  // namespace

Result<SubscribedReply, std::string> SubscribedReply::from_json(const Json& v) {
  if (!v.is_object()) return err(invalid_type(v, "struct SubscribedReply"));
  std::optional<uint64_t> session_id;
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
  if (!session_id) return err(std::string("missing field `session_id`"));
  auto role = rest.find("role");
  if (role == rest.end()) return err(std::string("missing field `role`"));
  auto pos = role_position(*role);
  if (!pos) return err(std::move(pos.error()));

  SubscribedReply r;
  r.session_id = *session_id;
  switch (pos.value()) {
    case 0: r.outcome.value = SubscribeOutcome::Controller{}; break;
    case 1: r.outcome.value = SubscribeOutcome::Viewer{}; break;
    case 2: {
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

}  // namespace qor::msg
