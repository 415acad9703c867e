// The accept loop and the connection loop shared by the daemon's socket
// services (drive hub, seed map): one thread accepts, and every accepted
// connection is served on a detached thread of its own, never joined.
#ifndef QOR_WIRE_SERVICE_H_
#define QOR_WIRE_SERVICE_H_

#include <functional>
#include <span>

#include "common/io_error.h"
#include "platform/local_socket.h"
#include "wire/frame.h"
#include "wire/request.h"

namespace qor::service {

// The body of one connection thread; it owns the stream. Whatever it throws
// (a fatal error included) ends that connection only: it is caught at the
// top of the thread and reported on one "CONNECTION_FAILED: " line.
using ConnBody = std::function<void(platform::LocalStream)>;

// Accepts on `listener` until an accept fails, and returns that error. When
// `stopped` is given it is asked right after each accept: if true, the
// connection just accepted is closed unserved and the loop returns success.
// Otherwise the connection runs `body` on a new detached thread. A thread
// that cannot be started throws Fatal in the calling thread.
IoResult<void> accept_loop(platform::LocalListener& listener, const std::function<bool()>& stopped,
                           const ConnBody& body);

// What a service wants after one request: read the next, or end the
// connection normally.
enum class Next { kReadOn, kEnd };

// Handles one request; an error ends the connection with that error.
using RequestHandler = std::function<IoResult<Next>(const frame::Envelope& request)>;

// Serves one connection: checks the client's hello (role Brain; a refusal
// is returned and nothing is sent), then gives each request to `handle`
// until a read fails (the client closed, or sent what cannot be read: a
// normal end), `handle` says kEnd, or it fails. Requests are read within
// the daemon's frame budget and only the payloads of the kinds in `shapes`
// are kept (wire/request.h): the payload of any other kind reads as null.
IoResult<void> serve_requests(platform::LocalStream& stream,
                              std::span<const codec::PayloadShape> shapes,
                              const RequestHandler& handle);

}  // namespace qor::service

#endif  // QOR_WIRE_SERVICE_H_
