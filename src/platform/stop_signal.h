// Stop signals: SIGTERM and SIGINT, the usual requests to end a program,
// handed to a thread of their own instead of ending the process at once, so
// that a server can stop the way it always stops and clean up after itself.
//
// on_stop_signal must be called before the process starts any other thread:
// it blocks the two signals in the calling thread, threads started later
// inherit that, and so only its own waiting thread ever takes them. That
// thread lives until the process ends. Children started through spawn.h get
// an empty signal mask. A signal the process ignores stays ignored.
//
// Windows has no such signals: the stop requests are the console's control
// events (Ctrl+C, Ctrl+Break, the console closing, logoff, shutdown), which
// Windows hands to a thread of its own; for the last three the process ends
// once the handler returns. A process without a console gets none.
#ifndef QOR_PLATFORM_STOP_SIGNAL_H_
#define QOR_PLATFORM_STOP_SIGNAL_H_

#include <functional>

#include "common/io_error.h"

namespace qor::platform {

// Runs `handler` on the waiting thread once for each SIGTERM or SIGINT. The
// handler is an ordinary function, not a signal handler: it may lock, write
// and connect. What it throws is reported on a "STOP_SIGNAL_FAILED: " line. An error (the thread
// could not be started) leaves both signals as they were.
IoResult<void> on_stop_signal(std::function<void()> handler);

}  // namespace qor::platform

#endif  // QOR_PLATFORM_STOP_SIGNAL_H_
