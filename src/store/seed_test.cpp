/*
 * Tests Seed's JSON round trip: the written form and its key order, the object and array forms
 * that from_text accepts, and the exact errors for bad values, lengths and types. It also shows a
 * repeated key refused in text yet settled to its last value once the text is already a Json.
 */
#include "store/seed.h"

#include <gtest/gtest.h>

#include "testutil/json.h"

namespace qor::seed {
namespace {

// Parses with the last of repeated keys winning, so a test can build a Json value that from_text
// would refuse; a failed parse still fails the test and yields an empty Json.
Json parse(std::string_view text) {
  auto j = parse_json(text, RepeatedKeys::kLastWins);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? *j : Json();
}

TEST(Seed, WritesKeysInFieldOrderAndCwdOnlyWhenPresent) {
  Seed s{7, "sess", std::nullopt, "2024-01-01"};
  EXPECT_EQ(dump_json(to_json(s)),
            R"({"parent_pid":7,"session_id":"sess","created":"2024-01-01"})");
  s.cwd = "C:\\w";
  // 4294967295 is the largest u32 and must round-trip; one more is refused below.
  s.parent_pid = 4294967295u;
  EXPECT_EQ(
      dump_json(to_json(s)),
      R"({"parent_pid":4294967295,"session_id":"sess","cwd":"C:\\w","created":"2024-01-01"})");
  auto back = from_json<Seed>(to_json(s));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

TEST(Seed, ReadsGoodForms) {
  struct Case {
    const char* text;
    Seed want;
  };
  // The array form must give all four values, null standing for no cwd; object keys may come in
  // any order and unknown ones are skipped.
  const Case cases[] = {
      {R"({"created":"c","parent_pid":1,"session_id":"s"})", {1, "s", std::nullopt, "c"}},
      {R"({"parent_pid":1,"session_id":"s","cwd":null,"created":"c"})",
       {1, "s", std::nullopt, "c"}},
      {R"({"parent_pid":1,"session_id":"s","cwd":"d","created":"c","extra":[1]})",
       {1, "s", "d", "c"}},
      {R"([2,"s",null,"c"])", {2, "s", std::nullopt, "c"}},
      {R"([2,"s","d","c"])", {2, "s", "d", "c"}},
  };
  for (const Case& c : cases) {
    auto s = from_text(c.text);
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.error();
    EXPECT_EQ(*s, c.want) << c.text;
  }
}

TEST(Seed, RefusesBadForms) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"parent_pid":-1,"session_id":"s","created":"c"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"parent_pid":4294967296,"session_id":"s","created":"c"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"parent_pid":"1","session_id":"s","created":"c"})",
       "invalid type: string \"1\", expected u32"},
      {R"({"parent_pid":1,"session_id":"s"})", "missing field `created`"},
      {R"({"parent_pid":1,"session_id":"s","cwd":5,"created":"c"})",
       "invalid type: integer `5`, expected a string"},
      {R"([1,"s","c"])", "invalid length 3, expected struct Seed with 4 elements"},
      {R"("seed")", "invalid type: string \"seed\", expected struct Seed"},
  };
  for (const Case& c : cases) {
    auto s = from_text(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
  // Each variant from testutil::with_raw_nul of this otherwise good text must be refused.
  for (const auto& c :
       testutil::with_raw_nul(R"({"session_id":"s","parent_pid":1,"created":"c"})")) {
    EXPECT_FALSE(from_text(c.text).ok()) << c.name;
  }
}

TEST(Seed, RepeatedKeyRefusedInTextButLastWinsInAValue) {
  const char* text = R"({"parent_pid":1,"session_id":"a","session_id":"b","created":"c"})";
  auto direct = from_text(text);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error(), "duplicate field `session_id`");
  // The same text, parsed first with last-wins, reaches from_json with session_id already "b".
  auto held = from_json<Seed>(parse(text));
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held->session_id, "b");
}

}  // namespace
}  // namespace qor::seed
