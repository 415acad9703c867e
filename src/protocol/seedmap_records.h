// The messages of the seed map's protocol, as the map and its clients both
// write and read them. Nothing here opens a connection; the calls are in
// client/seedmap_client.h, the map itself in hub/.
#ifndef QOR_PROTOCOL_SEEDMAP_RECORDS_H_
#define QOR_PROTOCOL_SEEDMAP_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"
#include "store/seed.h"
#include "wire/frame.h"

namespace qor::seedmap {

// Payload of "seed_take" (client to map).
struct TakeReq {
  uint32_t parent_pid = 0;
  static const JsonRecord<TakeReq>& json_record();
};

// Payload of "seed_result": {"seed":{...}}, or {} when there is no seed.
struct SeedResult {
  std::optional<seed::Seed> seed;
  static const JsonRecord<SeedResult>& json_record();
};

// The "seed_result" envelope carrying `result`.
frame::Envelope seed_result(const SeedResult& result);

}  // namespace qor::seedmap

#endif  // QOR_PROTOCOL_SEEDMAP_RECORDS_H_
