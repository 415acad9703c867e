// The accept loop shared by the daemon's socket services (drive hub, seed
// map): one thread accepts, and every accepted connection is served on a
// detached thread of its own, never joined.
#ifndef QOR_DAEMON_SERVICE_H_
#define QOR_DAEMON_SERVICE_H_

#include <functional>

#include "common/io_error.h"
#include "platform/local_socket.h"

namespace qor::service {

// The body of one connection thread; it owns the stream. Whatever it throws
// (a fatal error included) ends that connection only: it is caught and
// dropped at the top of the thread.
using ConnBody = std::function<void(platform::LocalStream)>;

// Accepts on `listener` until an accept fails, and returns that error. When
// `stopped` is given it is asked right after each accept: if true, the
// connection just accepted is closed unserved and the loop returns success.
// Otherwise the connection runs `body` on a new detached thread. A thread
// that cannot be started throws Fatal in the calling thread.
IoResult<void> accept_loop(platform::LocalListener& listener, const std::function<bool()>& stopped,
                           const ConnBody& body);

}  // namespace qor::service

#endif  // QOR_DAEMON_SERVICE_H_
