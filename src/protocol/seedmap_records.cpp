/*
 * Describes the JSON form of the seed map's take request and seed reply; each table is built once
 * and never freed, and seed_result wraps a reply in its protocol envelope.
 */
#include "protocol/seedmap_records.h"

#include "common/json_record.h"

namespace qor::seedmap {

const JsonRecord<TakeReq>& TakeReq::json_record() {
  static const auto& record = *new JsonRecord<TakeReq>{
      "struct TakeReq", {json_required_key("parent_pid", &TakeReq::parent_pid, json_u32)}};
  return record;
}

// {} when there is no seed.
const JsonRecord<SeedResult>& SeedResult::json_record() {
  static const auto& record = *new JsonRecord<SeedResult>{
      "struct SeedResult",
      {json_optional_key("seed", &SeedResult::seed, from_json<seed::Seed>, to_json<seed::Seed>)}};
  return record;
}

frame::Envelope seed_result(const SeedResult& result) {
  return frame::Envelope::make("seed_result", to_json(result));
}

}  // namespace qor::seedmap
