/*
 * Builds the JSON objects for the subscribe and input requests; the optional by and op_id are left
 * out entirely when empty rather than written as null.
 */
#include "broker/msg_request.h"

namespace qor::msg {

std::string_view attach_intent_name(AttachIntent intent) {
  switch (intent) {
    case AttachIntent::kViewer: return "viewer";
    case AttachIntent::kControl: return "control";
    case AttachIntent::kTake: return "take";
  }
  // Reached only when intent holds a value outside the three enumerators.
  return "viewer";
}

Json SubscribeReq::to_json() const {
  Json j = Json::object();
  j["session_id"] = session_id;
  j["from_seq"] = from_seq;
  j["intent"] = attach_intent_name(intent);
  if (by) j["by"] = *by;
  return j;
}

Json InputReq::to_json() const {
  Json j = Json::object();
  j["session_id"] = session_id;
  j["data_b64"] = data_b64;
  if (op_id) j["op_id"] = *op_id;
  j["ack"] = ack;
  return j;
}

}  // namespace qor::msg
