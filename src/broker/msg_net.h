// Records the broker sends about its node-to-node network, each the payload
// of an envelope whose kind names it ("net-dialed", "pair-joined", ...).
// Read only, by the rules written at the top of msg_session.h:
// from_json<T> returns the record or a one-line error message.
#ifndef QOR_BROKER_MSG_NET_H_
#define QOR_BROKER_MSG_NET_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"

namespace qor::msg {

// "net-status-reply"
struct NetStatusReply {
  bool enabled = false;
  std::optional<std::string> node_id_hex;
  Json addr;  // any JSON value, held as received; null when absent
  uint64_t conn_count = 0;
  static const JsonRecord<NetStatusReply>& json_record();
};

// "net-dialed"
struct NetDialed {
  uint64_t conn_id = 0;
  std::string remote_id_hex;
  std::optional<uint64_t> op_id;
  bool applied_now = false;
  Json remote_addr;  // any JSON value, held as received; null when absent
  static const JsonRecord<NetDialed>& json_record();
};

// "net-stream-opened"
struct NetStreamOpened {
  uint64_t stream_id = 0;
  uint64_t conn_id = 0;
  std::optional<uint64_t> op_id;
  bool applied_now = false;
  static const JsonRecord<NetStreamOpened>& json_record();
};

// "net-sent"
struct NetSent {
  uint64_t stream_id = 0;
  uint64_t op_id = 0;
  bool applied_now = false;
  static const JsonRecord<NetSent>& json_record();
};

// One stream (element of NetStreamsReply).
struct NetStreamInfo {
  uint64_t stream_id = 0;
  uint64_t conn_id = 0;
  std::string remote_id_hex;
  uint64_t next_seq = 0;
  bool finished = false;
  bool initiated_locally = false;
  static const JsonRecord<NetStreamInfo>& json_record();
};

// "net-streams-reply"
struct NetStreamsReply {
  std::vector<NetStreamInfo> streams;
  static const JsonRecord<NetStreamsReply>& json_record();
};

// "pair-joined": the answer to a pairing request.
struct PairJoinReply {
  bool ok = false;
  std::optional<std::string> class_;  // the key `class`
  std::optional<uint64_t> retry_after_secs;
  std::string detail;
  static const JsonRecord<PairJoinReply>& json_record();
};

// "net-stream-data": a chunk received on a stream, still in Base64.
struct NetStreamData {
  uint64_t stream_id = 0;
  uint64_t seq = 0;
  std::string data_b64;
  static const JsonRecord<NetStreamData>& json_record();
};

// "net-stream-eof"
struct NetStreamEof {
  uint64_t stream_id = 0;
  uint64_t next_seq = 0;
  static const JsonRecord<NetStreamEof>& json_record();
};

// "net-presence-event". Its `kind` is the presence change, unrelated to the
// envelope's kind.
struct NetPresenceEvent {
  uint64_t seq = 0;
  std::string kind;
  uint64_t conn_id = 0;
  std::string remote_id_hex;
  static const JsonRecord<NetPresenceEvent>& json_record();
};

}  // namespace qor::msg

#endif  // QOR_BROKER_MSG_NET_H_
