/*
 * Defines the decoding table for each network record: a name used in error messages, and a list of
 * keys that map JSON members to struct fields, each with a reader for its type. The order of that
 * list also fixes the positional array form, so [5,"ab"] fills conn_id and remote_id_hex of
 * NetDialed. Required keys must be present. Optional keys become empty when missing or null.
 * Defaulted keys keep the struct's initial value when missing.
 */
#include "broker/msg_net.h"

namespace qor::msg {

const JsonRecord<NetStatusReply>& NetStatusReply::json_record() {
  // The table is built once on first call, and C++ guarantees that this initialization runs only
  // once even with concurrent callers. It is never freed, so the returned reference stays valid
  // during static destruction.
  static const auto& record = *new JsonRecord<NetStatusReply>{
      "struct NetStatusReply",
      {json_required_key("enabled", &NetStatusReply::enabled, json_bool),
       json_optional_key("node_id_hex", &NetStatusReply::node_id_hex, json_string),
       json_defaulted_key("addr", &NetStatusReply::addr, json_value),
       json_defaulted_key("conn_count", &NetStatusReply::conn_count, json_u64)}};
  return record;
}

const JsonRecord<NetDialed>& NetDialed::json_record() {
  // Only conn_id and remote_id_hex are required, so the array form accepts two to five elements;
  // reordering these keys changes which position means which field.
  static const auto& record = *new JsonRecord<NetDialed>{
      "struct NetDialed",
      {json_required_key("conn_id", &NetDialed::conn_id, json_u64),
       json_required_key("remote_id_hex", &NetDialed::remote_id_hex, json_string),
       json_optional_key("op_id", &NetDialed::op_id, json_u64),
       json_defaulted_key("applied_now", &NetDialed::applied_now, json_bool),
       json_defaulted_key("remote_addr", &NetDialed::remote_addr, json_value)}};
  return record;
}

const JsonRecord<NetStreamOpened>& NetStreamOpened::json_record() {
  static const auto& record = *new JsonRecord<NetStreamOpened>{
      "struct NetStreamOpened",
      {json_required_key("stream_id", &NetStreamOpened::stream_id, json_u64),
       json_required_key("conn_id", &NetStreamOpened::conn_id, json_u64),
       json_optional_key("op_id", &NetStreamOpened::op_id, json_u64),
       json_defaulted_key("applied_now", &NetStreamOpened::applied_now, json_bool)}};
  return record;
}

const JsonRecord<NetSent>& NetSent::json_record() {
  // Unlike NetDialed, op_id is required here, so a missing or null op_id is an error.
  static const auto& record = *new JsonRecord<NetSent>{
      "struct NetSent",
      {json_required_key("stream_id", &NetSent::stream_id, json_u64),
       json_required_key("op_id", &NetSent::op_id, json_u64),
       json_defaulted_key("applied_now", &NetSent::applied_now, json_bool)}};
  return record;
}

const JsonRecord<NetStreamInfo>& NetStreamInfo::json_record() {
  static const auto& record = *new JsonRecord<NetStreamInfo>{
      "struct NetStreamInfo",
      {json_required_key("stream_id", &NetStreamInfo::stream_id, json_u64),
       json_required_key("conn_id", &NetStreamInfo::conn_id, json_u64),
       json_required_key("remote_id_hex", &NetStreamInfo::remote_id_hex, json_string),
       json_required_key("next_seq", &NetStreamInfo::next_seq, json_u64),
       json_defaulted_key("finished", &NetStreamInfo::finished, json_bool),
       json_defaulted_key("initiated_locally", &NetStreamInfo::initiated_locally, json_bool)}};
  return record;
}

const JsonRecord<NetStreamsReply>& NetStreamsReply::json_record() {
  // streams defaults to empty, so {} and [] both decode. Each element is read as a NetStreamInfo
  // in either object or array form, and a bad element fails the whole reply.
  static const auto& record = *new JsonRecord<NetStreamsReply>{
      "struct NetStreamsReply",
      {json_defaulted_key("streams", &NetStreamsReply::streams, json_record_list<NetStreamInfo>,
                          json_record_list_json<NetStreamInfo>)}};
  return record;
}

const JsonRecord<PairJoinReply>& PairJoinReply::json_record() {
  // The JSON key class is stored in class_. retry_after_secs rejects negatives, and detail, though
  // defaulted, still rejects an explicit null.
  static const auto& record = *new JsonRecord<PairJoinReply>{
      "struct PairJoinReply",
      {json_required_key("ok", &PairJoinReply::ok, json_bool),
       json_optional_key("class", &PairJoinReply::class_, json_string),
       json_optional_key("retry_after_secs", &PairJoinReply::retry_after_secs, json_u64),
       json_defaulted_key("detail", &PairJoinReply::detail, json_string)}};
  return record;
}

const JsonRecord<NetStreamData>& NetStreamData::json_record() {
  static const auto& record = *new JsonRecord<NetStreamData>{
      "struct NetStreamData",
      {json_required_key("stream_id", &NetStreamData::stream_id, json_u64),
       json_required_key("seq", &NetStreamData::seq, json_u64),
       json_required_key("data_b64", &NetStreamData::data_b64, json_string)}};
  return record;
}

const JsonRecord<NetStreamEof>& NetStreamEof::json_record() {
  static const auto& record = *new JsonRecord<NetStreamEof>{
      "struct NetStreamEof",
      {json_required_key("stream_id", &NetStreamEof::stream_id, json_u64),
       json_required_key("next_seq", &NetStreamEof::next_seq, json_u64)}};
  return record;
}

const JsonRecord<NetPresenceEvent>& NetPresenceEvent::json_record() {
  static const auto& record = *new JsonRecord<NetPresenceEvent>{
      "struct NetPresenceEvent",
      {json_required_key("seq", &NetPresenceEvent::seq, json_u64),
       json_required_key("kind", &NetPresenceEvent::kind, json_string),
       json_required_key("conn_id", &NetPresenceEvent::conn_id, json_u64),
       json_required_key("remote_id_hex", &NetPresenceEvent::remote_id_hex, json_string)}};
  return record;
}

}  // namespace qor::msg
