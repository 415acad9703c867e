/*
 * Converts the seed map's two payloads to and from JSON, each through a field table built on first
 * use. A take request has one required parent_pid in u32 range. A result has an optional seed,
 * read and written by the seed module's functions. seed_result wraps a result's JSON in a
 * "seed_result" envelope.
 */
#include "client/seedmap_records.h"

#include "common/json_record.h"

namespace qor::seedmap {
namespace {

const JsonRecord<TakeReq>& take_record() {
  // The table is never destroyed, so it stays usable even while statics are torn down.
  static const auto& record = *new JsonRecord<TakeReq>{
      "struct TakeReq", {json_required_key("parent_pid", &TakeReq::parent_pid, json_u32)}};
  return record;
}

// {} when there is no seed.
const JsonRecord<SeedResult>& seed_result_record() {
  static const auto& record = *new JsonRecord<SeedResult>{
      "struct SeedResult",
      {json_optional_key("seed", &SeedResult::seed, seed::from_json, seed::to_json)}};
  return record;
}

}  // namespace

Json TakeReq::to_json() const { return take_record().write(*this); }

Result<TakeReq, std::string> TakeReq::from_json(const Json& v) { return take_record().read(v); }

Json SeedResult::to_json() const { return seed_result_record().write(*this); }

Result<SeedResult, std::string> SeedResult::from_json(const Json& v) {
  return seed_result_record().read(v);
}

frame::Envelope seed_result(const SeedResult& result) {
  return frame::Envelope::make("seed_result", result.to_json());
}

}  // namespace qor::seedmap
