// Requests the broker client sends. Each to_json() gives the payload object
// with its keys in field order; absent optional keys are left out.
#ifndef QOR_BROKER_MSG_REQUEST_H_
#define QOR_BROKER_MSG_REQUEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace qor::msg {

// How a subscriber wants to join a session.
enum class AttachIntent { kViewer, kControl, kTake };

// "viewer", "control" or "take".
std::string_view attach_intent_name(AttachIntent intent);

// Payload of "subscribe".
struct SubscribeReq {
  uint64_t session_id = 0;
  uint64_t from_seq = 0;  // the first output seq wanted
  AttachIntent intent = AttachIntent::kViewer;
  std::optional<std::string> by;
  Json to_json() const;
};

// Payload of "input".
struct InputReq {
  uint64_t session_id = 0;
  std::string data_b64;           // the input bytes, standard Base64 with padding
  std::optional<uint64_t> op_id;  // echoed by the broker's "applied"
  bool ack = false;               // whether an "applied" is wanted
  Json to_json() const;
};

}  // namespace qor::msg

#endif  // QOR_BROKER_MSG_REQUEST_H_
