/*
 * Tests what parse_json refuses, its repeated-key policies, the typed integer readers, and the
 * record reader's object and array forms. Failures are mostly checked by their exact error text.
 * The NUL cases also pin down the line and column the error reports. The large-object case checks
 * that keys keep their first-appearance order when a repeat is resolved.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include "testutil/json.h"

namespace qor {
namespace {

TEST(Json, ParseRefusesWhatRecordsMustNotAccept) {
  // Each text must be refused, whatever the reason; the checks after the loop pin down exact
  // texts.
  const char* bad[] = {
      "{\"a\":1,\"a\":2}",  // repeated key
      "{\"a\":1} x",        // trailing characters
      "\xEF\xBB\xBF{}",     // byte-order mark
      "\"\xFF\"",           // invalid UTF-8
      "",                   // no value
  };
  for (const char* t : bad) EXPECT_FALSE(parse_json(t).ok()) << t;
  EXPECT_TRUE(parse_json(" {\"a\":1}\n ").ok());
  // 128 nested arrays is exactly kJsonMaxDepth, so it is accepted; 129 is refused.
  EXPECT_TRUE(parse_json(std::string(128, '[') + std::string(128, ']')).ok());
  EXPECT_EQ(parse_json(std::string(129, '[') + std::string(129, ']')).error(),
            "recursion limit exceeded");
  EXPECT_EQ(parse_json("{\"a\":1,\"a\":2}").error(), "duplicate field `a`");
  // Syntax errors keep nlohmann's own message, unlike the depth and repeated-key errors above it.
  EXPECT_EQ(parse_json("[1,]").error(),
            "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
            "parsing value - unexpected ']'; expected '[', '{', or a literal");
}

// Objects large enough to be indexed keep first-appearance order and the
// same repeated-key rules as small ones.
TEST(Json, LargeObjectsKeepOrderAndRepeatedKeyRules) {
  std::string keys;
  // Forty keys, k0 to k39, each followed by a comma, so the object below ends by repeating k3 and
  // k39.
  for (int i = 0; i < 40; ++i) keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string object = "{" + keys + "\"k3\":\"late\",\"k39\":\"last\"}";
  EXPECT_EQ(parse_json(object).error(), "duplicate field `k3`");
  // Under kRejectTopLevel the same object is accepted as an envelope's payload, and each repeat
  // takes its last value.
  auto payload =
      parse_json("{\"kind\":\"x\",\"payload\":" + object + "}", RepeatedKeys::kRejectTopLevel);
  ASSERT_TRUE(payload.ok()) << payload.error();
  const Json& p = payload.value()["payload"];
  ASSERT_EQ(p.size(), 40u);
  size_t i = 0;
  // Keys stay in first-appearance order: the repeated k3 and k39 keep their first positions, and
  // only their values change.
  for (auto it = p.begin(); it != p.end(); ++it, ++i) EXPECT_EQ(it.key(), "k" + std::to_string(i));
  EXPECT_EQ(p["k3"], "late");
  EXPECT_EQ(p["k39"], "last");
  EXPECT_EQ(p["k4"], 4);
  // A repeat in the outermost object is still refused, however many keys it has.
  EXPECT_FALSE(parse_json("{" + keys + "\"k0\":1}", RepeatedKeys::kRejectTopLevel).ok());
}

// Long strings are taken from the parser, short ones copied: the strings
// after a long one must still read whole.
TEST(Json, StringsAfterALongStringReadWhole) {
  const std::string long_text(5000, 'x');
  // Each long string is 5000 bytes, which is past kJsonTakeStringFrom (4096), so it is taken. The
  // short strings after it, including the empty one, must not pick up leftover bytes.
  auto v = parse_json("[\"" + long_text + "\",\"ab\",{\"k\":\"" + long_text + "y\"},\"\"]");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v.value()[0], long_text);
  EXPECT_EQ(v.value()[1], "ab");
  EXPECT_EQ(v.value()[2]["k"], long_text + "y");
  EXPECT_EQ(v.value()[3], "");
}

TEST(Json, RawNulIsRefusedWhereverItStands) {
  const std::string object = R"({"kind":"x","payload":{"a":[1,"b"]}})";
  // Each variant is refused under both policies, so the NUL check does not depend on how repeated
  // keys are handled.
  for (const auto& c : testutil::with_raw_nul(object)) {
    for (RepeatedKeys keys : {RepeatedKeys::kReject, RepeatedKeys::kLastWins}) {
      EXPECT_FALSE(parse_json(c.text, keys).ok()) << c.name;
    }
  }
  // The object is 36 bytes, so a NUL right after it is at column 37; bytes after a complete value
  // are still checked.
  EXPECT_EQ(parse_json(object + std::string("\0{}", 3)).error(),
            "raw NUL byte at line 1 column 37");
  EXPECT_EQ(parse_json(std::string("{\n \"a\":\n1}\n\0", 12)).error(),
            "raw NUL byte at line 4 column 1");
  // Escaped, NUL is an ordinary character of a key or a string.
  auto escaped = parse_json(R"({"k\u0000":"a\u0000b"})");
  ASSERT_TRUE(escaped.ok()) << escaped.error();
  // The escaped NUL stays in the key and in the value, so their lengths of 2 and 3 include it.
  EXPECT_EQ(escaped->begin().key(), std::string("k\0", 2));
  EXPECT_EQ(escaped->begin().value(), std::string("a\0b", 3));
}

TEST(Json, RepeatedKeyPolicies) {
  // k repeats inside the payload, not in the outermost object.
  const std::string text = R"({"kind":"x","payload":{"k":1,"j":0,"k":2}})";
  EXPECT_FALSE(parse_json(text, RepeatedKeys::kReject).ok());
  auto v = parse_json(text, RepeatedKeys::kRejectTopLevel);
  ASSERT_TRUE(v.ok()) << v.error();
  // The repeated k keeps its first position, ahead of j, with the last value, 2.
  EXPECT_EQ(v.value()["payload"].dump(), R"({"k":2,"j":0})");
  // A repeat is refused even when both values are equal.
  EXPECT_FALSE(parse_json(R"({"a":1,"a":1})", RepeatedKeys::kRejectTopLevel).ok());
}

TEST(Json, IntegerReadersCheckWidthSignAndKind) {
  // 4294967295 is the largest u32; one more is refused as an invalid value, not as an invalid
  // type.
  EXPECT_EQ(json_u32(Json::parse("4294967295")).value(), 4294967295u);
  EXPECT_EQ(json_u32(Json::parse("4294967296")).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json_u32(Json::parse("-1")).error(), "invalid value: integer `-1`, expected u32");
  // 1.0 is refused by its kind, a float, even though its value is whole.
  EXPECT_EQ(json_u32(Json::parse("1.0")).error(),
            "invalid type: floating point `1.0`, expected u32");
  EXPECT_EQ(json_u64(Json::parse("18446744073709551615")).value(), 18446744073709551615ull);
  EXPECT_EQ(json_i32(Json::parse("-2147483648")).value(), -2147483648);
  EXPECT_FALSE(json_i32(Json::parse("2147483648")).ok());
  EXPECT_EQ(json_u16(Json::parse("\"7\"")).error(), "invalid type: string \"7\", expected u16");
  // Values built in code may hold a non-negative number as signed.
  EXPECT_EQ(json_u32(Json(int64_t{7})).value(), 7u);
  EXPECT_FALSE(json_u16(Json(int64_t{70000})).ok());
}

TEST(Json, RecordReaderObjectAndArrayForms) {
  uint32_t version = 0;
  std::string kind;
  Json payload;
  // All three outputs are reset first, so one read's results cannot carry over into the next
  // check.
  auto read = [&](const char* text) {
    version = 0;
    kind.clear();
    payload = nullptr;
    return read_json_record(
        Json::parse(text), "struct Envelope",
        {json_field_u32("protocol_version", version), json_field_string("kind", kind),
         json_field_any("payload", payload, false)});
  };
  // Keys may come in any order, the unknown extra is skipped, and the optional payload stays null.
  EXPECT_EQ(read(R"({"kind":"ping","extra":[1],"protocol_version":1})"), std::nullopt);
  EXPECT_EQ(kind, "ping");
  EXPECT_TRUE(payload.is_null());
  // In the array form, the trailing optional payload may be left off.
  EXPECT_EQ(read(R"([1,"ping"])"), std::nullopt);
  EXPECT_EQ(read(R"({"kind":"ping"})"), "missing field `protocol_version`");
  // A bad value wins over a missing field.
  EXPECT_EQ(read(R"({"kind":5})"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read(R"([1])"), "invalid length 1, expected struct Envelope with 3 elements");
  // Four elements is more than the three fields, so the surplus is refused once every value reads
  // well.
  EXPECT_EQ(read(R"([1,"a",null,4])"), "invalid length 4, expected fewer elements in array");
  // A bad value wins over the surplus.
  EXPECT_EQ(read(R"([1,2,null,4])"), "invalid type: integer `2`, expected a string");
  // A scalar is neither an object nor an array, so the type error names the record.
  EXPECT_EQ(read("7"), "invalid type: integer `7`, expected struct Envelope");
}

}  // namespace
}  // namespace qor
