/*
 * Pins each broker session decoder to exact outcomes by feeding JSON text through decode_text or
 * expect_outcomes and comparing the result or error message word for word. The tests cover object
 * and array forms, integer widths, the order in which errors are reported, defaulted and optional
 * fields, null payloads and the hand-written SubscribedReply reader. Because messages are compared
 * as strings, any change to wording in the shared reader shows up here.
 */
#include "broker/msg_session.h"

#include <gtest/gtest.h>

#include <functional>

#include "broker/msg_testutil.h"

namespace qor::msg {
namespace {

// Covers pid as optional in both forms: absent or null in an object, and a short array or a null
// element in an array.
TEST(MsgSession, SpawnedOptionalPidInBothForms) {
  expect_outcomes<Spawned>({
      {R"({"session_id":7})", "ok"},
      {R"({"session_id":7,"pid":null})", "ok"},
      {R"({"session_id":7,"pid":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"[7]", "ok"},
      {"[7,null]", "ok"},
      {"[7,12,1]", "invalid length 3, expected fewer elements in array"},
      // The values of an array too long are read before its length fails.
      {R"([7,"x",1])", "invalid type: string \"x\", expected u32"},
      {"[]", "invalid length 0, expected struct Spawned with 2 elements"},
      {R"({"pid":3})", "missing field `session_id`"},
  });
  // The result is dereferenced without an ok() check, which relies on the same payload being
  // expected to decode in the table above.
  EXPECT_EQ(decode_text<Spawned>(R"({"session_id":7,"pid":null})")->pid, std::nullopt);
  // In array form, position 1 fills pid, so [7,12] gives pid 12.
  auto arr = decode_text<Spawned>("[7,12]");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->session_id, 7u);
  EXPECT_EQ(arr->pid, 12u);
}

// 1e2 parses as a floating point number, so even an integral value written with an exponent fails,
// and it is printed as 100.0.
TEST(MsgSession, IntegerWidthsAndKinds) {
  expect_outcomes<ExitEvent>({
      {R"({"session_id":1,"code":-1})", "ok"},
      {R"({"session_id":1,"code":-2147483648})", "ok"},
      {R"({"session_id":1,"code":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"session_id":1,"code":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"([1,1e2])", "invalid type: floating point `100.0`, expected i32"},
  });
  // The lowest i32 also decodes from an array position.
  EXPECT_EQ(decode_text<ExitEvent>(R"([1,-2147483648])")->code, -2147483648);
  // 18446744073709551616 exceeds u64, so the parser keeps it as a float, and it fails as a type
  // error rather than a range error.
  expect_outcomes<SizeEvent>({
      {R"({"session_id":1,"rows":65535,"cols":0})", "ok"},
      {R"({"session_id":1,"rows":65536,"cols":80})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"session_id":1,"rows":-1,"cols":80})", "invalid value: integer `-1`, expected u16"},
      {R"({"session_id":1,"rows":24})", "missing field `cols`"},
      {R"([1,24])", "invalid length 2, expected struct SizeEvent with 3 elements"},
      {R"({"session_id":18446744073709551615,"rows":1,"cols":1})", "ok"},
      {R"({"session_id":18446744073709551616,"rows":1,"cols":1})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
  });
}

// {"data_b64":5,"session_id":"a"} fails on data_b64 because that key comes first in the payload,
// even though session_id comes first in field order.
TEST(MsgSession, BadValueReportedInPayloadOrderBeforeMissingFields) {
  expect_outcomes<OutputEvent>({
      {R"({"seq":"x"})", "invalid type: string \"x\", expected u64"},
      {R"({"data_b64":5,"session_id":"a"})", "invalid type: integer `5`, expected a string"},
      {R"({"session_id":"1","seq":0,"data_b64":""})", "invalid type: string \"1\", expected u64"},
      {R"({"data_b64":"","seq":0})", "missing field `session_id`"},
      {R"({"session_id":1,"data_b64":""})", "missing field `seq`"},
      {R"({"session_id":1,"seq":2,"data_b64":"","more":[1,{"x":null}]})", "ok"},
      {R"({"session_id":1,"seq":2,"data_b64":null})", "invalid type: null, expected a string"},
      {R"([1,2])", "invalid length 2, expected struct OutputEvent with 3 elements"},
      {R"([1,2,"",4])", "invalid length 4, expected fewer elements in array"},
      {R"(["x",2,"",4])", "invalid type: string \"x\", expected u64"},
  });
  // A short array whose first value is bad reports the value's type rather than the length,
  // because values are read before the missing positions are counted.
  auto out = decode_text<OutputEvent>(R"(["x"])");
  EXPECT_EQ(out.error(), "invalid type: string \"x\", expected u64");
}

// Absent defaulted fields take the member defaults: an empty string, 0, and no controller_by.
TEST(MsgSession, DefaultsOfAbsentFields) {
  auto info = decode_text<SessionInfo>(R"({"session_id":4})");
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->endpoint, "");
  EXPECT_EQ(info->resume_seq, 0u);
  EXPECT_EQ(info->controller_by, std::nullopt);
  // A full four-element array fills every field by position.
  auto info2 = decode_text<SessionInfo>(R"([4,"/e",9,"me"])");
  ASSERT_TRUE(info2.ok()) << info2.error();
  EXPECT_EQ(info2->endpoint, "/e");
  EXPECT_EQ(info2->resume_seq, 9u);
  EXPECT_EQ(info2->controller_by, "me");
  // Defaulted fields reject null even though they may be absent.
  expect_outcomes<SessionInfo>({
      {R"({"session_id":4,"endpoint":null})", "invalid type: null, expected a string"},
      {R"({"session_id":4,"resume_seq":null})", "invalid type: null, expected u64"},
      {R"([4,"e",0,null,5])", "invalid length 5, expected fewer elements in array"},
  });

  auto applied = decode_text<AppliedEvent>(R"({"session_id":1,"op_id":9})");
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_FALSE(applied->applied_now);
  // op_id is still required even when applied_now is given.
  EXPECT_EQ(decode_outcome<AppliedEvent>(R"({"session_id":1,"applied_now":true})"),
            "missing field `op_id`");
  // Position 2 of the array is applied_now.
  EXPECT_TRUE(decode_text<AppliedEvent>(R"([1,9,true])")->applied_now);
}

TEST(MsgSession, SessionsReplyIsAOneFieldWrapper) {
  // These four payloads are all empty forms: no key, no element, an explicit empty list, and an
  // array holding an empty list.
  for (const char* empty : {"{}", "[]", R"({"sessions":[]})", "[[]]"}) {
    auto r = decode_text<SessionsReply>(empty);
    ASSERT_TRUE(r.ok()) << empty << ": " << r.error();
    EXPECT_TRUE(r->sessions.empty()) << empty;
  }
  // Object and array elements may be mixed in one list, and the second element here fills only
  // session_id and endpoint.
  auto r = decode_text<SessionsReply>(R"({"sessions":[{"session_id":1,"endpoint":"a"},[2,"b"]]})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->sessions.size(), 2u);
  EXPECT_EQ(r->sessions[1].session_id, 2u);
  EXPECT_EQ(r->sessions[1].endpoint, "b");
  // An element's error is passed up unchanged, with no index. [null,1] reports the null element
  // before the extra length.
  expect_outcomes<SessionsReply>({
      {R"({"sessions":null})", "invalid type: null, expected a sequence"},
      {R"({"sessions":[{"session_id":1},{"endpoint":"b"}]})", "missing field `session_id`"},
      {R"([[],1])", "invalid length 2, expected fewer elements in array"},
      {R"([null,1])", "invalid type: null, expected a sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct SessionsReply"},
  });
}

// Every record, including the hand-read SubscribedReply, fails on a null payload with its own
// struct name in the message.
TEST(MsgSession, NullPayloadFailsForEveryRecord) {
  const std::pair<const char*, std::function<std::string()>> decoders[] = {
      {"struct OutputEvent", [] { return decode_outcome<OutputEvent>("null"); }},
      {"struct Spawned", [] { return decode_outcome<Spawned>("null"); }},
      {"struct ExitEvent", [] { return decode_outcome<ExitEvent>("null"); }},
      {"struct SizeEvent", [] { return decode_outcome<SizeEvent>("null"); }},
      {"struct DisplacedEvent", [] { return decode_outcome<DisplacedEvent>("null"); }},
      {"struct ViewerEvictedEvent", [] { return decode_outcome<ViewerEvictedEvent>("null"); }},
      {"struct AppliedEvent", [] { return decode_outcome<AppliedEvent>("null"); }},
      {"struct SessionInfo", [] { return decode_outcome<SessionInfo>("null"); }},
      {"struct SessionsReply", [] { return decode_outcome<SessionsReply>("null"); }},
      {"struct ErrorEvent", [] { return decode_outcome<ErrorEvent>("null"); }},
      {"struct SubscribedReply", [] { return decode_outcome<SubscribedReply>("null"); }},
  };
  for (const auto& [name, decode] : decoders) {
    EXPECT_EQ(decode(), std::string("invalid type: null, expected ") + name);
  }
}

// A one-field record names "1 element", in the singular.
TEST(MsgSession, SingleFieldRecordsNameOneElement) {
  EXPECT_EQ(decode_outcome<ErrorEvent>("[]"),
            "invalid length 0, expected struct ErrorEvent with 1 element");
  EXPECT_EQ(decode_text<ErrorEvent>(R"(["boom"])")->message, "boom");
  EXPECT_EQ(decode_outcome<ViewerEvictedEvent>("[1,2]"),
            "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(decode_outcome<DisplacedEvent>("[1]"),
            "invalid length 1, expected struct DisplacedEvent with 2 elements");
  EXPECT_EQ(decode_text<DisplacedEvent>(R"({"by":"z","session_id":3})")->by, "z");
}

// Which variant a decoded reply holds: its role name and `by`.
std::string outcome_of(const std::string& payload) {
  auto r = decode_text<SubscribedReply>(payload);
  if (!r) return r.error();
  const auto& v = r->outcome.value;
  std::string id = std::to_string(r->session_id) + " ";
  if (std::holds_alternative<SubscribeOutcome::Controller>(v)) return id + "controller";
  if (std::holds_alternative<SubscribeOutcome::Viewer>(v)) return id + "viewer";
  if (std::holds_alternative<SubscribeOutcome::TookControl>(v)) return id + "took_control";
  // BusyControlled is reached by elimination once the other three alternatives have been ruled
  // out.
  return id + "busy_controlled by " + std::get<SubscribeOutcome::BusyControlled>(v).by;
}

// Role names must match exactly, so "Viewer" fails, and `by` matters only for busy_controlled.
TEST(MsgSession, SubscribedReplyRules) {
  const DecodeCase cases[] = {
      {R"({"session_id":3,"role":"busy_controlled","by":"x"})", "3 busy_controlled by x"},
      {R"({"by":"x","role":"viewer","session_id":3})", "3 viewer"},
      {R"({"session_id":3,"role":"controller","by":5})", "3 controller"},
      {R"({"session_id":3,"role":"took_control","extra":[]})", "3 took_control"},
      {R"({"session_id":3,"role":2,"by":"y"})", "3 busy_controlled by y"},
      {R"({"session_id":3,"role":0})", "3 controller"},
      {R"({"session_id":3,"role":"busy_controlled"})", "missing field `by`"},
      {R"({"session_id":3,"role":"busy_controlled","by":null})",
       "invalid type: null, expected a string"},
      {R"({"session_id":3})", "missing field `role`"},
      {R"({"role":"viewer"})", "missing field `session_id`"},
      {R"({"role":"nope","session_id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"session_id":3,"role":4})",
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"session_id":3,"role":"Viewer"})",
       "unknown variant `Viewer`, expected one of `controller`, `viewer`, `busy_controlled`, "
       "`took_control`"},
      {R"({"session_id":3,"role":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"session_id":3,"role":1.0})",
       "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"session_id":3,"role":true})",
       "invalid type: boolean `true`, expected variant identifier"},
      {R"({"session_id":3,"role":null})", "invalid type: null, expected variant identifier"},
      {R"({"session_id":3,"role":{}})", "invalid type: map, expected variant identifier"},
      {R"([3,"viewer"])", "invalid type: sequence, expected struct SubscribedReply"},
  };
  // The payload is streamed with a failure so the failing row can be identified.
  for (const DecodeCase& c : cases) EXPECT_EQ(outcome_of(c.payload), c.outcome) << c.payload;
}

}  // namespace
}  // namespace qor::msg
