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
// How long a ping waits for its pong. A daemon answers as soon as it reads
// the ping; what the ping waits for is a place at a daemon that serves its
// cap of connections: in the listener's queue on POSIX, where the connect
// returns once the kernel queued it, or for a free pipe instance on Windows
// (the connect may take as long again). This covers that wait as the
// one-way close does (platform::kOneWayCloseWithin). A daemon silent past it
// is stopped or hung, or busy beyond any ordinary load, and the caller is
// told so instead of being kept waiting.
inline constexpr std::chrono::milliseconds kPingWithin{10000};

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
