// The phases of a daemon connection as its reader waits, and the bounds of
// each: the one table of how long a connection may hold its place, its
// thread and a share of the frame budget, and of what the cap on a
// service's connections changes. At the cap a place is kept only while it
// is used at the rate owed: a phase whose client could send and does not
// is cut short there, and a body holding its share, which its client sends
// at the pipe's pace, is not.
//
// | phase             | bounds (error on passing)                     | at the cap             |
// |-------------------|-----------------------------------------------|------------------------|
// | between requests  | idle                                          | crowded_idle           |
// | a frame's first   | stall since the last bytes; the frame's       | crowded_idle since the |
// | part (no share)   | deadline (stall + its bytes at the min. rate) | last bytes             |
// | waiting for its   | share_wait                                    | crowded_share_wait,    |
// | share             |                                               | unless its share comes |
// |                   |                                               | within a round (below) |
// | the body, holding | stall; the frame's deadline; the pace since   | not shortened          |
// | its share         | the grant (share_slack behind the min. rate)  |                        |
// | served: its last  | idle (it reads on, between requests)          | reads nothing more and |
// | request handled,  |                                               | ends: after an answer  |
// | nothing of the    |                                               | at once; after a one-  |
// | next read ahead   |                                               | way request at its     |
// |                   |                                               | client's close, or     |
// |                   |                                               | crowded_idle after it  |
//
// A connection that closes before its one-way client does tells the client
// whether its request was taken (platform::LocalStream::close_taken), so the
// close that ends the served phase at the cap is never mistaken for a
// request lost.
//
// A frame's share comes within a round when the frames in line before it,
// with its own, fit in the room that such a frame may use: the whole budget
// for a frame of at most the budget's kept bytes, the budget less the kept
// bytes for a larger one (FrameBudget::within_a_round).
//
// Pure functions of their arguments; no locks, no I/O.
#ifndef QOR_WIRE_PHASE_H_
#define QOR_WIRE_PHASE_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace qor::codec {

// How long a daemon's connection may wait for its client, and for its share
// of the frame budget; each phase's bounds below are made of these. Past a
// bound, FrameReader::read_envelope fails with the timed-out kind and the
// caller ends the connection (giving back its share of the budget). Each
// bound's reason is with the service's constant (wire/service.h).
struct ReadBounds {
  std::chrono::milliseconds idle{0};
  std::chrono::milliseconds stall{0};
  // The rate a body must keep (0: no deadline but the stall bound).
  size_t min_bytes_per_second = 0;
  std::chrono::milliseconds share_wait{0};
  // How far a body holding its share may fall behind the rate, counted from
  // the grant (0: no pace but the frame's deadline).
  std::chrono::milliseconds share_slack{0};
  // Set by a service with a cap on its connections, true while it is at
  // the cap.
  const std::atomic<bool>* crowded = nullptr;
  std::chrono::milliseconds crowded_idle{0};
  std::chrono::milliseconds crowded_share_wait{0};
  // When set, asked with each frame's announced body length once its
  // length has been read, before the rest is (at most kReadBeforeAdmit
  // bytes of the frame, its length included, have left the stream: codec.h):
  // false refuses the frame, read_envelope fails with it unread, and the
  // connection's end tells its client that the frame was not taken. Asked
  // on the reading thread, the hello's length included.
  std::function<bool(size_t body_bytes)> admit;
};

enum class Phase {
  kBetweenRequests,  // no byte of the next frame yet
  kFirstPart,        // the length and the first kUncountedBytes of the body (all of a
                     // small one), read without a share
  kShareWait,        // in line for the body's share of the frame budget
  kBody,             // the rest of the body, holding its share
  kServed,           // a request handled, nothing of the next read ahead
};

// What the reader has seen of its connection, from which the bounds follow.
struct Progress {
  using Clock = std::chrono::steady_clock;
  Clock::time_point idle_since;   // the wait for the next frame began
  Clock::time_point frame_start;  // its first byte, moved on by the wait for a share
  Clock::time_point last_bytes;   // the last read that brought bytes, or the phase's start
  size_t due_bytes = 0;           // the body bytes the frame's deadline is for
  Clock::time_point lined_up;     // it lined up for its share
  Clock::time_point granted;      // its share was granted
  size_t since_grant = 0;         // body bytes come since then
  // At the cap, waiting for its share: whether it comes within a round, the
  // frames in line before it, with its own, fitting in the room that such a
  // frame may use (the whole budget for a frame of at most the kept bytes,
  // the budget less the kept bytes for a larger one), so that it comes once
  // the shares held now are given back (each within its pace's slack).
  bool share_within_a_round = false;
  bool answered = false;  // served: the request was answered
};

// The bound on a wait: when it passes, and the error the connection then
// ends with.
struct Limit {
  Progress::Clock::time_point at;
  std::string (*reason)(const Progress& progress, const ReadBounds& bounds);
};

// The earliest bound of `phase` now; while the service is at its cap
// (`crowded`), the cap's own bound for the phase when that is earlier.
Limit limit_of(Phase phase, const Progress& progress, const ReadBounds& bounds, bool crowded);

// Whether, at the cap, a connection in `phase` reads no further request and
// ends at its client's close or its limit (the served phase).
bool ends_at_cap(Phase phase);

// A rate as a reader names it: "2 MiB/s", "1 KiB/s", "300 bytes/s".
std::string rate_text(size_t bytes_per_second);

}  // namespace qor::codec

#endif  // QOR_WIRE_PHASE_H_
