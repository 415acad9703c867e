/*
 * Checks decode_request against decode_body. For bodies decode_body accepts, the kind and version
 * agree, and the payload keeps only what the declared record reads, with any cut length noted. For
 * bodies decode_body refuses, decode_request refuses too, as invalid data with the same message. A
 * cut array payload fails a record reader as the whole array would.
 */
#include "wire/request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wire/codec.h"

namespace qor::codec {
namespace {

// One declared kind with two keys: an array payload keeps at most two values, and an object
// payload keeps only "a" and "b".
const std::vector<PayloadShape> kShapes = {{"rec", {"a", "b"}}};

TEST(RequestReader, KeepsOnlyWhatTheDeclaredRecordReads) {
  struct Case {
    const char* body;
    const char* kept;  // the payload kept, dumped
    // Set only when an array payload held more values than the record's two keys: five values give
    // 5.
    size_t cut;        // cut_payload_length
  } cases[] = {
      // Unknown keys dropped; a repeated key keeps its first place and last value.
      {R"({"protocol_version":1,"kind":"rec","payload":{"x":[0,0],"b":"y","a":1,"a":"z"}})",
       R"({"b":"y","a":"z"})", 0},
      // The payload before its kind is still read as the kind's record.
      {R"({"payload":{"a":"1","x":{}},"kind":"rec","protocol_version":1})", R"({"a":"1"})", 0},
      {R"({"protocol_version":1,"kind":"rec","payload":["p","q",0,0,0]})", R"(["p","q"])", 5},
      {R"([1,"rec",["p"]])", R"(["p"])", 0},
      // A field's array or object keeps two entries, and those hold no more
      // than plain values or empty containers.
      {R"({"protocol_version":1,"kind":"rec","payload":{"a":{"k":[1,2],"l":{"m":1},"n":3}}})",
       R"({"a":{"k":[],"l":{}}})", 0},
      {R"({"protocol_version":1,"kind":"rec","payload":{"a":[[1],"s",7]}})", R"({"a":[[],"s"]})",
       0},
      {R"({"protocol_version":1,"kind":"rec","payload":"text"})", R"("text")", 0},
      // Kinds not declared keep nothing of their payload.
      {R"({"protocol_version":1,"kind":"other","payload":[0,0,0]})", "null", 0},
      {R"({"payload":{"a":1},"protocol_version":1,"kind":"other"})", "null", 0},
      // The hello is always declared.
      {R"({"protocol_version":1,"kind":"hello",)"
       R"("payload":{"role":"brain","x":[1],"protocol_version":1}})",
       R"({"role":"brain","protocol_version":1})", 0},
  };
  // Each body is also decoded whole, so kind and version are compared with the full reading rather
  // than with fixed text.
  for (const auto& c : cases) {
    auto e = decode_request(c.body, kShapes);
    ASSERT_TRUE(e.ok()) << c.body << ": " << e.error().message;
    auto whole = decode_body(c.body);
    ASSERT_TRUE(whole.ok()) << c.body;
    EXPECT_EQ(e->kind, whole->kind) << c.body;
    EXPECT_EQ(e->protocol_version, whole->protocol_version) << c.body;
    EXPECT_EQ(e->payload.dump(), c.kept) << c.body;
    EXPECT_EQ(e->cut_payload_length, c.cut) << c.body;
  }
}

TEST(RequestReader, RefusesWhatDecodeBodyRefusesWithItsMessage) {
  // Each body is one that decode_body refuses. The one with a zero byte inside is built with an
  // explicit length of 44 so that the bytes after the zero stay in the string.
  const std::string cases[] = {
      "",
      "{",
      R"({"kind":"rec","kind":"rec","protocol_version":1})",
      R"({"protocol_version":1,"kind":"rec","payload":{"a":1}}x)",
      R"({"protocol_version":"1","kind":"rec"})",
      R"({"protocol_version":[1,2,3],"kind":"rec"})",
      R"({"protocol_version":1,"kind":{"a":1}})",
      R"([1,"rec",null,4])",
      R"([1])",
      "null",
      "{\"protocol_version\":1,\"kind\":\"other\",\"payload\":[\"\xc3\"]}",
      "\xEF\xBB\xBF{\"protocol_version\":1,\"kind\":\"k\"}",
      std::string("{\"protocol_version\":1,\"kind\":\"k\",\"payload\":\"a\0\"}", 44),
      R"({"protocol_version":1,"kind":"other","payload":)" + std::string(200, '[') +
          std::string(200, ']') + "}",
  };
  // The whole decode must fail first, so each case is a refusal both readers share, and then the
  // messages must match exactly.
  for (const auto& body : cases) {
    auto whole = decode_body(body);
    ASSERT_FALSE(whole.ok()) << body;
    auto e = decode_request(body, kShapes);
    ASSERT_FALSE(e.ok()) << body;
    EXPECT_EQ(e.error().kind, IoKind::kInvalidData) << body;
    EXPECT_EQ(e.error().message, whole.error().message) << body;
  }
}

// Takes only an array of exactly two values and returns its text; it refuses anything else.
Result<std::string, std::string> first_two(const Json& v) {
  if (!v.is_array() || v.size() != 2) return err(std::string("not two"));
  return v.dump();
}

TEST(RequestReader, ACutPayloadIsRefusedAsTheWholeArrayIs) {
  auto e =
      decode_request(R"({"protocol_version":1,"kind":"rec","payload":["p","q",0,0,0]})", kShapes);
  ASSERT_TRUE(e.ok());
  // Only "p" and "q" were kept but five values were noted, so the read is expected to fail with
  // the whole array's length.
  auto r = frame::read_payload(*e, &first_two);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid length 5, expected fewer elements in array");

  // With exactly two values nothing is cut, and the reader gets the array as written.
  auto whole =
      decode_request(R"({"protocol_version":1,"kind":"rec","payload":["p","q"]})", kShapes);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(frame::read_payload(*whole, &first_two).value(), R"(["p","q"])");
}

}  // namespace
}  // namespace qor::codec
