// The messages of the seed map's protocol, as the map and its clients both
// write and read them. Nothing here opens a connection; the calls are in
// seedmap_client.h, the map itself in hub/.
#ifndef QOR_CLIENT_SEEDMAP_RECORDS_H_
#define QOR_CLIENT_SEEDMAP_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "store/seed.h"
#include "wire/frame.h"

namespace qor::seedmap {

// Payload of "seed_take" (client to map).
struct TakeReq {
  uint32_t parent_pid = 0;
  Json to_json() const;
  static Result<TakeReq, std::string> from_json(const Json& v);
};

// Payload of "seed_result": {"seed":{...}}, or {} when there is no seed.
struct SeedResult {
  std::optional<seed::Seed> seed;
  Json to_json() const;
  static Result<SeedResult, std::string> from_json(const Json& v);
};

// The "seed_result" envelope carrying `result`.
frame::Envelope seed_result(const SeedResult& result);

}  // namespace qor::seedmap

#endif  // QOR_CLIENT_SEEDMAP_RECORDS_H_
