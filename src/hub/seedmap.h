// The seed map: seeds kept in memory by parent process id, and the local
// socket service that serves them. A client puts a seed ("seed_put"), a later
// client takes it out ("seed_take"); the service also answers the liveness
// "ping" and is the one service that can be asked to "stop".
//
// Threads: the map is shared (std::shared_ptr) by its creator, the accept
// loop and every connection thread. Each map operation holds the map's one
// mutex for its whole duration and takes no other lock; no lock is held
// while a stream is read or written. The stop flag of a run of the service
// is one sequentially consistent atomic shared by its accept loop and its
// connection threads. Nothing here logs or prints.
#ifndef QOR_HUB_SEEDMAP_H_
#define QOR_HUB_SEEDMAP_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/io_error.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/local_socket.h"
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

// The "seed_result" envelope carrying `result`.
frame::Envelope seed_result(const SeedResult& result);

// Binds `name` and serves the map until an accept fails (that error) or a
// "stop" completes (success). Blocks its caller. After a stop the listener
// is closed; connection threads already running go on serving.
IoResult<void> serve(const std::string& name, std::shared_ptr<SeedMap> map);

// One connection thread's body: serve_conn, result dropped.
void conn_thread(platform::LocalStream stream, std::shared_ptr<SeedMap> map,
                 std::shared_ptr<std::atomic<bool>> stop, std::string name);

// Serves one connection: the hello (role Brain), then requests until a read
// fails (a normal end) or a "stop" is answered. A payload that does not
// decode or a reply that cannot be written ends it with that error; unknown
// kinds are ignored. `name` is the service's own socket name, dialed once
// after a stop so that the blocked accept returns and sees the flag.
IoResult<void> serve_conn(platform::LocalStream& stream, SeedMap& map, std::atomic<bool>& stop,
                          const std::string& name);

// Client side. Each call opens its own connection.
// Connect and send the hello as a Brain.
IoResult<platform::LocalStream> connect(const std::string& name);
// How long a ping waits for its pong. Start-up probes the daemon every
// 25 ms for 5 s: a live daemon answers in far less, and against one that
// accepts but never answers the whole probing ends within 200 x 275 ms.
inline constexpr std::chrono::milliseconds kPingWithin{250};

// "ping", expecting "pong" (else invalid data "expected pong"); given up
// after `within` (timed out, the message naming the socket).
IoResult<void> ping(const std::string& name, std::chrono::milliseconds within = kPingWithin);
// Whether a seed map answers a ping on the seed socket of the home folder
// `home`. One attempt; any error is false.
bool daemon_is_up(const std::filesystem::path& home);
// "seed_put": the seed the map echoes back.
IoResult<SeedResult> send_seed_put(const std::string& name, const seed::Seed& s);
// "seed_take": the seed removed, if there was one.
IoResult<SeedResult> send_seed_take(const std::string& name, uint32_t parent_pid);
// "stop", expecting "stopping".
IoResult<void> send_stop(const std::string& name);

}  // namespace qor::seedmap

#endif  // QOR_HUB_SEEDMAP_H_
