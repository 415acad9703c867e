/*
 * Checks the decoding rules of the network records. decode_text returns the record or an error,
 * while expect_outcomes and decode_outcome compare an input's result text with the expected
 * message or "ok". The cases cover the object form and the positional array form, defaults for
 * absent keys, nulls, out-of-range integers and element counts. They pin the exact wording of
 * error messages, so changing a key's kind or order in msg_net.cpp shows up here.
 */
#include "broker/msg_net.h"

#include <gtest/gtest.h>

#include <functional>

#include "broker/msg_testutil.h"

namespace qor::msg {
namespace {

TEST(MsgNet, StatusReplyDefaultsAndAnyValue) {
  auto r = decode_text<NetStatusReply>(R"({"enabled":true})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->enabled);
  EXPECT_EQ(r->node_id_hex, std::nullopt);
  EXPECT_TRUE(r->addr.is_null());
  EXPECT_EQ(r->conn_count, 0u);
  // Each addr text must come back byte for byte from dump, both in the object form and as the
  // fifth and last element of NetDialed's array form, so the value is kept exactly as received.
  for (const char* addr : {R"("h:1")", "5", "false", R"({"ip":[1,2]})", "[1,\"a\"]", "null"}) {
    auto a =
        decode_text<NetStatusReply>(std::string(R"({"addr":)") + addr + R"(,"enabled":false})");
    ASSERT_TRUE(a.ok()) << addr << ": " << a.error();
    EXPECT_EQ(a->addr.dump(), addr);
    auto d = decode_text<NetDialed>(std::string("[1,\"ab\",null,false,") + addr + "]");
    ASSERT_TRUE(d.ok()) << addr << ": " << d.error();
    EXPECT_EQ(d->remote_addr.dump(), addr);
  }
  // The array form lists values in key order: four elements fill every field, a fifth is rejected,
  // and an empty array lacks the required enabled.
  expect_outcomes<NetStatusReply>({
      {R"({"node_id_hex":"ab"})", "missing field `enabled`"},
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([true,null,{},7])", "ok"},
      {R"([true,null,{},7,0])", "invalid length 5, expected fewer elements in array"},
      {R"([true,null,{},-7,0])", "invalid value: integer `-7`, expected u64"},
      {R"([])", "invalid length 0, expected struct NetStatusReply with 4 elements"},
  });
}

TEST(MsgNet, DialedAndOpenedShortForms) {
  auto d = decode_text<NetDialed>(R"([5,"ab"])");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->conn_id, 5u);
  EXPECT_EQ(d->remote_id_hex, "ab");
  EXPECT_EQ(d->op_id, std::nullopt);
  EXPECT_FALSE(d->applied_now);
  EXPECT_TRUE(d->remote_addr.is_null());
  // A single element leaves the required remote_id_hex unfilled.
  expect_outcomes<NetDialed>({
      {"[5]", "invalid length 1, expected struct NetDialed with 5 elements"},
      {R"({"conn_id":5})", "missing field `remote_id_hex`"},
  });
  auto o = decode_text<NetStreamOpened>(R"({"stream_id":1,"conn_id":2,"op_id":null})");
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->op_id, std::nullopt);
  // The third position is op_id, so 3 fills it.
  EXPECT_EQ(decode_text<NetStreamOpened>(R"([1,2,3,true])")->op_id, 3u);
  // NetSent's op_id is required, so both absent and null fail, while [1,2] supplies both required
  // fields and is enough.
  expect_outcomes<NetSent>({
      {R"({"stream_id":1})", "missing field `op_id`"},
      {R"({"stream_id":1,"op_id":null})", "invalid type: null, expected u64"},
      {R"([1,2])", "ok"},
  });
}

TEST(MsgNet, StreamsReplyAndItsElements) {
  // streams is defaulted, so an empty object and an empty array both give an empty list.
  for (const char* empty : {"{}", "[]"}) {
    auto r = decode_text<NetStreamsReply>(empty);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->streams.empty());
  }
  // Mixes an object element that omits the two defaulted booleans with an array element that sets
  // both, showing that each element accepts either form.
  auto r = decode_text<NetStreamsReply>(
      R"({"streams":[{"stream_id":1,"conn_id":2,"remote_id_hex":"ab","next_seq":3},[4,5,"cd",6,true,true]]})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->streams.size(), 2u);
  EXPECT_FALSE(r->streams[0].finished);
  EXPECT_FALSE(r->streams[0].initiated_locally);
  EXPECT_TRUE(r->streams[1].initiated_locally);
  EXPECT_EQ(r->streams[1].remote_id_hex, "cd");
  expect_outcomes<NetStreamsReply>({
      {R"({"streams":null})", "invalid type: null, expected a sequence"},
      {R"({"streams":[{"stream_id":1,"conn_id":2,"remote_id_hex":"ab"}]})",
       "missing field `next_seq`"},
      {R"([[[1,2,"ab"]]])", "invalid length 3, expected struct NetStreamInfo with 6 elements"},
  });
}

TEST(MsgNet, PairJoinReply) {
  auto r = decode_text<PairJoinReply>(R"({"ok":false})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->class_, std::nullopt);
  EXPECT_EQ(r->retry_after_secs, std::nullopt);
  EXPECT_EQ(r->detail, "");
  auto full = decode_text<PairJoinReply>(
      R"({"ok":true,"class":"busy","retry_after_secs":30,"detail":"d"})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->class_, "busy");
  EXPECT_EQ(full->retry_after_secs, 30u);
  expect_outcomes<PairJoinReply>({
      {R"({"ok":true,"retry_after_secs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"ok":true,"detail":null})", "invalid type: null, expected a string"},
  });
}

TEST(MsgNet, ExactFieldCountRecords) {
  // 2^64-1 is the largest u64 and passes. One more no longer fits an integer, so it is read as a
  // floating point value and rejected.
  expect_outcomes<NetStreamEof>({
      {R"({"stream_id":1,"next_seq":18446744073709551615})", "ok"},
      {R"({"stream_id":1,"next_seq":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"[1]", "invalid length 1, expected struct NetStreamEof with 2 elements"},
      {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
  });
  expect_outcomes<NetStreamData>({
      {R"([1,2,"aGk="])", "ok"},
      {R"([1,2])", "invalid length 2, expected struct NetStreamData with 3 elements"},
  });
  expect_outcomes<NetPresenceEvent>({
      {R"({"seq":1,"conn_id":2,"remote_id_hex":"ab"})", "missing field `kind`"},
      {R"({"seq":1,"kind":"anything at all","conn_id":2,"remote_id_hex":"ab"})", "ok"},
      {R"([1,"up",2])", "invalid length 3, expected struct NetPresenceEvent with 4 elements"},
  });
}

TEST(MsgNet, NullPayloadFailsForEveryRecord) {
  // The name string from each record's json_record appears in its null error, so each table's name
  // must match its entry here.
  const std::pair<const char*, std::function<std::string()>> decoders[] = {
      {"struct NetStatusReply", [] { return decode_outcome<NetStatusReply>("null"); }},
      {"struct NetDialed", [] { return decode_outcome<NetDialed>("null"); }},
      {"struct NetStreamOpened", [] { return decode_outcome<NetStreamOpened>("null"); }},
      {"struct NetSent", [] { return decode_outcome<NetSent>("null"); }},
      {"struct NetStreamInfo", [] { return decode_outcome<NetStreamInfo>("null"); }},
      {"struct NetStreamsReply", [] { return decode_outcome<NetStreamsReply>("null"); }},
      {"struct PairJoinReply", [] { return decode_outcome<PairJoinReply>("null"); }},
      {"struct NetStreamData", [] { return decode_outcome<NetStreamData>("null"); }},
      {"struct NetStreamEof", [] { return decode_outcome<NetStreamEof>("null"); }},
      {"struct NetPresenceEvent", [] { return decode_outcome<NetPresenceEvent>("null"); }},
  };
  for (const auto& [name, decode] : decoders) {
    EXPECT_EQ(decode(), std::string("invalid type: null, expected ") + name);
  }
}

}  // namespace
}  // namespace qor::msg
