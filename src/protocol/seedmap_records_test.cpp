/*
 * Checks the envelope of an empty seed reply, the object and array forms of a take request and its
 * length error, and reading a reply that holds a seed.
 */
#include "protocol/seedmap_records.h"

#include <gtest/gtest.h>

namespace qor::seedmap {
namespace {

TEST(SeedMapRecords, ResultAndTakeRequestForms) {
  EXPECT_EQ(seed_result(SeedResult{}).to_json().dump(),
            R"({"protocol_version":1,"kind":"seed_result","payload":{}})");
  EXPECT_EQ(to_json(TakeReq{9}).dump(), R"({"parent_pid":9})");
  // The array form is read by position, so [9] fills parent_pid.
  EXPECT_EQ(from_json<TakeReq>(Json::parse("[9]")).value().parent_pid, 9u);
  EXPECT_EQ(from_json<TakeReq>(Json::parse("[]")).error(),
            "invalid length 0, expected struct TakeReq with 1 element");
  auto with_seed = from_json<SeedResult>(
      Json::parse(R"({"seed":{"parent_pid":1,"session_id":"s","created":"c"}})"));
  ASSERT_TRUE(with_seed.ok());
  // The nested seed is read by seed::Seed's own from_json, as the record's optional key names it.
  EXPECT_EQ(with_seed->seed->session_id, "s");
}

}  // namespace
}  // namespace qor::seedmap
