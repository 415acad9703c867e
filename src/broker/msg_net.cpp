#include "broker/msg_net.h"

#include "broker/msg_fields.h"

namespace qor::msg {

using detail::finish;
using detail::list_field;

Result<NetStatusReply, std::string> NetStatusReply::from_json(const Json& v) {
  NetStatusReply r;
  return finish(read_json_record(v, "struct NetStatusReply",
                            {json_field_bool("enabled", r.enabled),
                             json_field_opt_string("node_id_hex", r.node_id_hex),
                             json_field_any("addr", r.addr, false),
                             json_field_u64("conn_count", r.conn_count, false)}),
                r);
}

Result<NetDialed, std::string> NetDialed::from_json(const Json& v) {
  NetDialed r;
  return finish(read_json_record(v, "struct NetDialed",
                            {json_field_u64("conn_id", r.conn_id),
                             json_field_string("remote_id_hex", r.remote_id_hex),
                             json_opt_field("op_id", r.op_id, json_u64),
                             json_field_bool("applied_now", r.applied_now, false),
                             json_field_any("remote_addr", r.remote_addr, false)}),
                r);
}

Result<NetStreamOpened, std::string> NetStreamOpened::from_json(const Json& v) {
  NetStreamOpened r;
  return finish(read_json_record(v, "struct NetStreamOpened",
                            {json_field_u64("stream_id", r.stream_id),
                             json_field_u64("conn_id", r.conn_id),
                             json_opt_field("op_id", r.op_id, json_u64),
                             json_field_bool("applied_now", r.applied_now, false)}),
                r);
}

Result<NetSent, std::string> NetSent::from_json(const Json& v) {
  NetSent r;
  return finish(read_json_record(v, "struct NetSent",
                            {json_field_u64("stream_id", r.stream_id),
                             json_field_u64("op_id", r.op_id),
                             json_field_bool("applied_now", r.applied_now, false)}),
                r);
}

Result<NetStreamInfo, std::string> NetStreamInfo::from_json(const Json& v) {
  NetStreamInfo r;
  return finish(read_json_record(v, "struct NetStreamInfo",
                            {json_field_u64("stream_id", r.stream_id),
                             json_field_u64("conn_id", r.conn_id),
                             json_field_string("remote_id_hex", r.remote_id_hex),
                             json_field_u64("next_seq", r.next_seq),
                             json_field_bool("finished", r.finished, false),
                             json_field_bool("initiated_locally", r.initiated_locally, false)}),
                r);
}

Result<NetStreamsReply, std::string> NetStreamsReply::from_json(const Json& v) {
  NetStreamsReply r;
  return finish(read_json_record(v, "struct NetStreamsReply",
                            {list_field("streams", r.streams, false)}),
                r);
}

Result<PairJoinReply, std::string> PairJoinReply::from_json(const Json& v) {
  PairJoinReply r;
  return finish(read_json_record(v, "struct PairJoinReply",
                            {json_field_bool("ok", r.ok),
                             json_field_opt_string("class", r.class_),
                             json_opt_field("retry_after_secs", r.retry_after_secs, json_u64),
                             json_field_string("detail", r.detail, false)}),
                r);
}

Result<NetStreamData, std::string> NetStreamData::from_json(const Json& v) {
  NetStreamData r;
  return finish(read_json_record(v, "struct NetStreamData",
                            {json_field_u64("stream_id", r.stream_id),
                             json_field_u64("seq", r.seq),
                             json_field_string("data_b64", r.data_b64)}),
                r);
}

Result<NetStreamEof, std::string> NetStreamEof::from_json(const Json& v) {
  NetStreamEof r;
  return finish(read_json_record(v, "struct NetStreamEof",
                            {json_field_u64("stream_id", r.stream_id),
                             json_field_u64("next_seq", r.next_seq)}),
                r);
}

Result<NetPresenceEvent, std::string> NetPresenceEvent::from_json(const Json& v) {
  NetPresenceEvent r;
  return finish(read_json_record(v, "struct NetPresenceEvent",
                            {json_field_u64("seq", r.seq),
                             json_field_string("kind", r.kind),
                             json_field_u64("conn_id", r.conn_id),
                             json_field_string("remote_id_hex", r.remote_id_hex)}),
                r);
}

}  // namespace qor::msg
