// The accept loop and the connection loop shared by the daemon's socket
// services (drive hub, seed map): one thread accepts, and every accepted
// connection is served on a detached thread of its own, never joined.
//
// What a connection may hold is bounded: a thread while its client is idle
// or stalls only for the bounds below, a share of the frame budget only
// while its body comes (wire/frame_budget.h), and a service serves at most
// kMaxConnections at once. At the cap the loop accepts nothing until one
// ends; the clients that come meanwhile wait in the listener's backlog, as
// when descriptors run out. So that idle connections cannot keep them out,
// the connections idle at the cap leave after kCrowdedIdle.
#ifndef QOR_WIRE_SERVICE_H_
#define QOR_WIRE_SERVICE_H_

#include <chrono>
#include <functional>
#include <span>

#include "common/io_error.h"
#include "platform/local_socket.h"
#include "wire/arrival.h"
#include "wire/codec.h"
#include "wire/frame.h"
#include "wire/request.h"

namespace qor::service {

// A client of this system sends its request (or a short exchange) as soon
// as it has connected: a connection that sends no frame for this long is
// closed. Generous for a loaded 2-core machine; a held connection costs a
// thread.
inline constexpr std::chrono::milliseconds kIdleBound{30000};
// A client writes a frame in one go, so its next bytes follow at once
// unless it stopped: a frame whose bytes stop coming for this long ends its
// connection and gives back its budget share. Far above a loaded machine's
// pauses, short enough that stalled bodies cannot keep the budget from the
// clients that wait for it: a client's write waits four times as long
// (platform::kWriteProgressWithin) before it gives up.
inline constexpr std::chrono::milliseconds kStallBound{5000};
static_assert(platform::kWriteProgressWithin >= 2 * kStallBound,
              "a client waiting for a share must outlast the holders' stall bound");
// Connections one service serves at once. Each costs a thread and up to a
// 68 KiB buffer (about 17 MiB at the cap, with the budget's 64 MiB of
// bodies); every command of the system holds one connection for one
// request, so this is far above real use, and the two services together
// stay within the usual 1024 descriptors.
inline constexpr int kMaxConnections = 256;
// At the cap, how long a connection may be idle before it leaves to make
// room: its client has had time for a request on a loaded machine.
inline constexpr std::chrono::milliseconds kCrowdedIdle{250};

// The bounds of a service's connections; tests shorten them.
struct Limits {
  int max_connections = kMaxConnections;
  std::chrono::milliseconds idle = kIdleBound;
  std::chrono::milliseconds stall = kStallBound;
  std::chrono::milliseconds crowded_idle = kCrowdedIdle;
};

// The reads of a connection of a service without a cap: the bounds above.
codec::ReadBounds default_bounds();

// The body of one connection thread; it owns the stream, and reads it
// within `bounds`. Whatever it throws (a fatal error included) ends that
// connection only: it is caught at the top of the thread and reported on
// one "CONNECTION_FAILED: " line.
using ConnBody = std::function<void(platform::LocalStream, const codec::ReadBounds& bounds)>;

// Accepts on `listener` until an accept fails, and returns that error. When
// `stopped` is given it is asked right after each accept, and while the
// loop waits at the cap: if true, the connection just accepted is closed
// unserved and the loop returns success. Otherwise the connection runs
// `body` on a new detached thread. A thread that cannot be started throws
// Fatal in the calling thread.
IoResult<void> accept_loop(platform::LocalListener& listener, const std::function<bool()>& stopped,
                           const ConnBody& body, const Limits& limits = {});

// What a service wants after one request: read the next, or end the
// connection normally.
enum class Next { kReadOn, kEnd };

// Handles one request, which arrived as `seq` (wire/arrival.h) and is in
// flight until the handler returns; an error ends the connection with that
// error.
using RequestHandler =
    std::function<IoResult<Next>(const frame::Envelope& request, arrival::Seq seq)>;

// Serves one connection: checks the client's hello (role Brain; a refusal
// is returned and nothing is sent), then gives each request to `handle`
// until a read fails (the client closed, or sent what cannot be read: a
// normal end), `handle` says kEnd, or it fails. Requests are read within
// the daemon's frame budget and only the payloads of the kinds in `shapes`
// are kept (wire/request.h): the payload of any other kind reads as null.
// A read past `bounds` ends the connection like any failed read.
IoResult<void> serve_requests(platform::LocalStream& stream,
                              std::span<const codec::PayloadShape> shapes,
                              const RequestHandler& handle,
                              const codec::ReadBounds& bounds = default_bounds());

}  // namespace qor::service

#endif  // QOR_WIRE_SERVICE_H_
