// Records the broker sends about terminal sessions, each the payload of an
// envelope whose kind names it ("output", "spawned", ...).
//
// Every record is read only: from_json<T> (common/json_record.h) takes the
// payload (null when the envelope had none) and returns the record or a
// one-line error message. Rules shared by all broker records (msg_net.h too):
// - an object is read by key: unknown keys are skipped, a bad value fails as
//   soon as it is met (in the payload's own key order), then the first
//   missing required field in field order fails;
// - an array is read by position in field order: it may stop before a
//   defaulted field, never before a required one ("invalid length N,
//   expected struct X with M elements"); its values are read first, then
//   extra values fail ("invalid length N, expected fewer elements in
//   array"); SubscribedReply takes no array;
// - integers must be JSON integers within the field's width; only optional
//   fields take null.
#ifndef QOR_BROKER_MSG_SESSION_H_
#define QOR_BROKER_MSG_SESSION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"

namespace qor::msg {

// "output": a chunk of a session's terminal output, still in Base64.
struct OutputEvent {
  uint64_t session_id = 0;
  uint64_t seq = 0;
  std::string data_b64;
  static const JsonRecord<OutputEvent>& json_record();
};

// "spawned"
struct Spawned {
  uint64_t session_id = 0;
  std::optional<uint32_t> pid;
  static const JsonRecord<Spawned>& json_record();
};

// "exit"
struct ExitEvent {
  uint64_t session_id = 0;
  std::optional<int32_t> code;
  static const JsonRecord<ExitEvent>& json_record();
};

// "size": the terminal's rows and columns.
struct SizeEvent {
  uint64_t session_id = 0;
  uint16_t rows = 0;
  uint16_t cols = 0;
  static const JsonRecord<SizeEvent>& json_record();
};

// "displaced"
struct DisplacedEvent {
  uint64_t session_id = 0;
  std::string by;
  static const JsonRecord<DisplacedEvent>& json_record();
};

// "viewer_evicted"
struct ViewerEvictedEvent {
  uint64_t session_id = 0;
  static const JsonRecord<ViewerEvictedEvent>& json_record();
};

// "applied": the broker's report on the input request with this op_id.
struct AppliedEvent {
  uint64_t session_id = 0;
  uint64_t op_id = 0;
  bool applied_now = false;
  static const JsonRecord<AppliedEvent>& json_record();
};

// One live session of the broker (element of SessionsReply).
struct SessionInfo {
  uint64_t session_id = 0;
  std::string endpoint;
  uint64_t resume_seq = 0;
  std::optional<std::string> controller_by;
  static const JsonRecord<SessionInfo>& json_record();
};

// "sessions-reply"
struct SessionsReply {
  std::vector<SessionInfo> sessions;
  static const JsonRecord<SessionsReply>& json_record();
};

// "error"
struct ErrorEvent {
  std::string message;
  static const JsonRecord<ErrorEvent>& json_record();
};

// How a subscribe request was answered. On the wire the variant is the key
// `role` ("controller", "viewer", "busy_controlled", "took_control", or its
// position 0 to 3) beside the reply's other keys; BusyControlled adds `by`.
struct SubscribeOutcome {
  struct Controller {};
  struct Viewer {};
  struct BusyControlled {
    std::string by;
  };
  struct TookControl {};
  std::variant<Controller, Viewer, BusyControlled, TookControl> value;
};

// "subscribed". Object form only; keys other than session_id, role and (for
// BusyControlled) by are ignored.
struct SubscribedReply {
  uint64_t session_id = 0;
  SubscribeOutcome outcome;
};

}  // namespace qor::msg

namespace qor {

// SubscribedReply is read by hand: its variant's keys sit beside the others.
template <>
Result<msg::SubscribedReply, std::string> from_json<msg::SubscribedReply>(const Json& v);

}  // namespace qor

#endif  // QOR_BROKER_MSG_SESSION_H_
