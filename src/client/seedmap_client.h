// The client side of the seed map: putting and taking seeds, the liveness
// ping with which daemon start finds a running daemon, and the stop request.
// Each call opens its own connection and closes it before returning.
// Nothing here logs or prints.
#ifndef QOR_CLIENT_SEEDMAP_CLIENT_H_
#define QOR_CLIENT_SEEDMAP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/io_error.h"
#include "platform/local_socket.h"
#include "protocol/seedmap_records.h"
#include "store/seed.h"

namespace qor::seedmap {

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

#endif  // QOR_CLIENT_SEEDMAP_CLIENT_H_
