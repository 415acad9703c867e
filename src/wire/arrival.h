// The order in which the daemon's requests arrived. A request arrives when
// its frame's length has been read, before any wait for the frame budget
// (frame_budget.h) and before its body: each gets the next number of one
// process-wide counter then. The drive hub orders what it applies by these
// numbers, so that a frame whose body came slowly cannot overtake one that
// arrived after it.
//
// A request stays in flight from its arrival until the InFlight that
// arrive() returned is destroyed (once it has been applied). The oldest
// number still in flight tells a table which of its records no request in
// flight can be older than.
//
// Threads: any number. arrive() and the end of an InFlight lock one of a
// few mutexes, chosen by thread; oldest_in_flight() locks each in turn.
#ifndef QOR_WIRE_ARRIVAL_H_
#define QOR_WIRE_ARRIVAL_H_

#include <cstddef>
#include <cstdint>

namespace qor::arrival {

// Arrival numbers: 1, 2, 3, ... in arrival order; 0 is before every arrival.
using Seq = uint64_t;

// A request in flight. Move-only; an empty one (default) holds nothing.
class InFlight {
 public:
  InFlight() = default;
  InFlight(InFlight&& other) noexcept;
  InFlight& operator=(InFlight&& other) noexcept;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight();

  Seq seq() const { return seq_; }

 private:
  friend InFlight arrive();
  InFlight(Seq seq, size_t stripe) : seq_(seq), stripe_(stripe) {}
  void end();

  Seq seq_ = 0;
  size_t stripe_ = 0;
};

// The next number, in flight until the result is destroyed.
InFlight arrive();

// The next number, not tracked: for a request applied at once by its
// caller (a direct call on a table), which is never in flight.
Seq next();

// The smallest number in flight now, or when none is, one above every
// number given so far: every request applied later is this or newer.
Seq oldest_in_flight();

// How many requests are in flight; for tests and measurements.
size_t in_flight();

}  // namespace qor::arrival

#endif  // QOR_WIRE_ARRIVAL_H_
