// The seed map's table: seeds kept in memory by parent process id. A client
// puts a seed ("seed_put"), a later client takes it out ("seed_take"). The
// daemon serves it through HubServer (hub_server.h), whose seed socket also
// answers the liveness "ping" and is the one that can be asked to "stop";
// the messages are in protocol/seedmap_records.h, the client calls in
// client/.
//
// Threads: the map is shared (std::shared_ptr) by its creator and every
// connection thread. Each map operation holds the map's one mutex for its
// whole duration and takes no other lock; no lock is held while a stream is
// read or written. Nothing here logs or prints.
#ifndef QOR_HUB_SEEDMAP_H_
#define QOR_HUB_SEEDMAP_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "store/seed.h"

namespace qor::seedmap {

class SeedMap {
 public:
  SeedMap() = default;  // empty
  SeedMap(const SeedMap&) = delete;
  SeedMap& operator=(const SeedMap&) = delete;

  // Stores the seed under its parent_pid, replacing any seed stored there.
  void put(seed::Seed s);
  // Removes and returns the seed of `parent_pid`, or nothing.
  std::optional<seed::Seed> take(uint32_t parent_pid);

 private:
  std::mutex mu_;
  std::map<uint32_t, seed::Seed> seeds_;
};

}  // namespace qor::seedmap

#endif  // QOR_HUB_SEEDMAP_H_
