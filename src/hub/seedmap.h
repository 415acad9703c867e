// The seed map's table: seeds kept in memory by parent process id. A client
// puts a seed ("seed_put"), a later client takes it out ("seed_take"). The
// daemon serves it through HubServer (hub_server.h), whose seed socket also
// answers the liveness "ping" and is the one that can be asked to "stop";
// the messages are in protocol/seedmap_records.h, the client calls in
// client/.
//
// Memory: a seed's texts are bounded by what they hold (a session id, a
// path, a time stamp), and so is the number of seeds. A seed belongs to a
// live parent process: when the map is full, the seeds whose parent is no
// longer alive make room; a put that still finds it full is refused.
//
// Threads: the map is shared (std::shared_ptr) by its creator and every
// connection thread. Each map operation holds the map's one mutex while it
// looks at or changes the map, and takes no other lock then; a full map's
// liveness checks run outside it, one sweep at a time. No lock is held
// while a stream is read or written. Nothing here logs or prints.
#ifndef QOR_HUB_SEEDMAP_H_
#define QOR_HUB_SEEDMAP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "store/seed.h"

namespace qor::seedmap {

// The longest session id kept: an identifier (a UUID is 36 bytes).
inline constexpr size_t kSessionIdBytes = 1024;
// The longest working folder kept: the longest Windows path is 32,767
// UTF-16 units, mostly ASCII in practice, so 64 KiB of UTF-8 is generous.
inline constexpr size_t kCwdBytes = 64 * 1024;
// The longest creation stamp kept: a time stamp's text.
inline constexpr size_t kCreatedBytes = 256;
// Seeds kept at once: one per live parent process that a client is
// starting something for; far above what one user runs at once.
inline constexpr size_t kMaxSeeds = 1024;

struct SeedLimits {
  size_t max_seeds = kMaxSeeds;
  // Whether a parent process is alive; the platform's probe by default.
  std::function<bool(uint32_t pid)> alive;
};

class SeedMap {
 public:
  explicit SeedMap(SeedLimits limits = {});  // empty
  SeedMap(const SeedMap&) = delete;
  SeedMap& operator=(const SeedMap&) = delete;

  // Stores the seed under its parent_pid, replacing any seed stored there.
  // Nothing, when stored; else why it was refused (a text too long, the
  // map full of seeds of live parents), and the map is unchanged.
  std::optional<std::string> put(seed::Seed s);
  // Removes and returns the seed of `parent_pid`, or nothing.
  std::optional<seed::Seed> take(uint32_t parent_pid);
  // Puts back a seed just taken that could not be handed out, unless
  // another seed has come for its parent meanwhile.
  void put_back(seed::Seed s);

  size_t size();

 private:
  // Removes the seeds whose parent is no longer alive.
  void drop_dead();

  const SeedLimits limits_;
  std::mutex sweep_mu_;  // one sweep at a time
  std::mutex mu_;
  std::map<uint32_t, seed::Seed> seeds_;  // guarded by mu_
};

}  // namespace qor::seedmap

#endif  // QOR_HUB_SEEDMAP_H_
