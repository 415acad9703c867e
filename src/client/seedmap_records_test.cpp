/*
 * Checks the seed map records' wire forms: an empty result writes an empty payload in a version 1
 * envelope, a take request reads from a one-element array, and a seed's fields read back.
 */
#include "client/seedmap_records.h"

#include <gtest/gtest.h>

namespace qor::seedmap {
namespace {

TEST(SeedMapRecords, ResultAndTakeRequestForms) {
  EXPECT_EQ(seed_result(SeedResult{}).to_json().dump(),
            R"({"protocol_version":1,"kind":"seed_result","payload":{}})");
  EXPECT_EQ(TakeReq{9}.to_json().dump(), R"({"parent_pid":9})");
  EXPECT_EQ(TakeReq::from_json(Json::parse("[9]")).value().parent_pid, 9u);
  // An empty array lacks the required parent_pid, so the error names the record.
  EXPECT_EQ(TakeReq::from_json(Json::parse("[]")).error(),
            "invalid length 0, expected struct TakeReq with 1 element");
  auto with_seed = SeedResult::from_json(
      Json::parse(R"({"seed":{"parent_pid":1,"session_id":"s","created":"c"}})"));
  ASSERT_TRUE(with_seed.ok());
  EXPECT_EQ(with_seed->seed->session_id, "s");
}

}  // namespace
}  // namespace qor::seedmap
