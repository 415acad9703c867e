// The accept loop and the connection loop shared by the daemon's socket
// services (drive hub, seed map): one thread accepts, and every accepted
// connection is served on a detached thread, never joined. A thread whose
// connection ended serves the next one if it comes within a few seconds,
// so threads are started only when all are busy, and never outnumber the
// connections a service serves at once.
//
// What a connection may hold is bounded: a service serves at most
// kMaxConnections at once, and each connection holds its place, its thread
// and a share of the frame budget only within the bounds of the phase it
// is in (wire/phase.h has the table). At the cap the loop accepts nothing
// until one ends; the clients that come meanwhile wait in the listener's
// backlog, as when descriptors run out. So that no connection keeps them
// out, at the cap a place is kept only while it is used at the rate owed,
// and between requests it is given up (serve_requests).
#ifndef QOR_WIRE_SERVICE_H_
#define QOR_WIRE_SERVICE_H_

#include <chrono>
#include <cstddef>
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
// connection (giving back its budget share). Far above a loaded machine's
// pauses. It is also the least time a frame is given from its first byte:
// the length and the first kUncountedBytes of the body (all of a small
// frame) must come within it and the little the rate below adds, so a
// client that announces a large body and trickles it holds a thread no
// longer than that and never a share.
inline constexpr std::chrono::milliseconds kStallBound{5000};
// The rest of a body comes at least this fast, or the frame ends: a frame's
// deadline grows with its length from the floor above, so a share is held
// at most kStallBound + 8 s for the largest body, whatever its client does.
// A client encodes the whole frame before it writes, so the daemon's reader
// sees the pipe's pace: a 16 MiB frame took 2.4 to 3.7 s through a Wine
// pipe (a Debug build, on 2 cores each also running a busy loop), a third
// of what this rate allows.
inline constexpr size_t kMinFrameBytesPerSecond = size_t{2} << 20;
// Once a frame has its share, how far its body may fall behind
// kMinFrameBytesPerSecond, counted from the grant. Its client was blocked in
// its write while the frame waited, and goes on at once, at the pipe's pace
// (several times the rate): only a client that stopped falls this far
// behind. So a frame that trickles gives its share back after about this
// long, and the frames in line behind it (an ordinary drive first, the line
// being served smallest first) wait no longer for it.
inline constexpr std::chrono::milliseconds kShareSlack{1000};
// The longest wait for a share of the frame budget. A client's write gives
// up after platform::kWriteProgressWithin without progress anyway, and the
// frame first in line waits at most for a holder's deadline, which is
// shorter: it gets its share while its client still waits.
inline constexpr std::chrono::milliseconds kShareWaitBound = platform::kWriteProgressWithin;
static_assert(kStallBound + std::chrono::milliseconds(frame::MAX_FRAME_BYTES * 1000 /
                                                      kMinFrameBytesPerSecond) <
                  kShareWaitBound,
              "a share comes back before the client first in line gives up");
// Connections one service serves at once. Each costs a thread and up to a
// 68 KiB buffer (about 17 MiB at the cap, with the budget's 72 MiB of
// bodies); every command of the system holds one connection for one
// request, so this is far above real use, and the two services together
// stay within the usual 1024 descriptors.
inline constexpr int kMaxConnections = 256;
// At the cap, how long a connection may make no progress before it leaves
// to make room: idle (after a one-way request, until its client closes),
// or in a frame whose client could send and sent nothing. A client of this system encodes its
// request before it connects and writes it at once, so its bytes are there when it is accepted;
// this covers it being descheduled in between on a loaded machine. Every connection waiting in the
// backlog behind a flood that holds each place this long waits about (flood - cap) / cap times it:
// 0.3 s for 1,000.
inline constexpr std::chrono::milliseconds kCrowdedIdle{100};
// At the cap, how long a frame may wait for its share of the budget before
// it leaves to make room, unless its share comes within a round: the frames
// in line before it, with its own, fit in the room that such a frame may
// use, all 72 MiB of the budget for a frame of at most 8 MiB and 64 MiB for
// a larger one, which may not use the 8 MiB kept for those. A large frame
// gets no place that a small request needs while it waits for more than a
// round of others. A frame whose share comes within a round waits for it
// (its client, held in its write, sends at full speed once it has it): each
// share held is given back within its pace's slack.
inline constexpr std::chrono::milliseconds kCrowdedShareWait{50};

// The bounds of a service's connections; tests shorten them.
struct Limits {
  int max_connections = kMaxConnections;
  std::chrono::milliseconds idle = kIdleBound;
  std::chrono::milliseconds stall = kStallBound;
  size_t min_bytes_per_second = kMinFrameBytesPerSecond;
  std::chrono::milliseconds share_wait = kShareWaitBound;
  std::chrono::milliseconds share_slack = kShareSlack;
  std::chrono::milliseconds crowded_idle = kCrowdedIdle;
  std::chrono::milliseconds crowded_share_wait = kCrowdedShareWait;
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
// `body` on an idle connection thread, or a new one. A thread that cannot be
// started throws Fatal in the calling thread.
IoResult<void> accept_loop(platform::LocalListener& listener, const std::function<bool()>& stopped,
                           const ConnBody& body, const Limits& limits = {});

// What a service did with one request, and so what comes next.
enum class Next {
  kAnswered,  // it sent an answer: read the next request
  kOneWay,    // it sent nothing back: read the next request, or the client's close
  kEnd,       // end the connection normally
};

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
//
// At the cap a connection keeps its place for the requests it sent together
// only (the served phase of wire/phase.h); a request sent after a one-way
// one there is left unread and refused. A connection that ends before its
// one-way client has closed tells the client that its request was taken
// (platform::LocalStream::close_taken).
IoResult<void> serve_requests(platform::LocalStream& stream,
                              std::span<const codec::PayloadShape> shapes,
                              const RequestHandler& handle,
                              const codec::ReadBounds& bounds = default_bounds());

}  // namespace qor::service

#endif  // QOR_WIRE_SERVICE_H_
