// The bytes of frame bodies that a process's connections hold and decode at
// once: a counting semaphore over bytes, shared by every connection of the
// daemon, so that its memory stays bounded whatever its clients send.
//
// A connection lines up for a frame's share once the first part of its body
// has come (codec.h), takes the whole share at once, and gives it back once
// the body is decoded. It never waits for more while holding some, so
// holders never wait on each other: each waits only for its own client's
// bytes, which come at a minimum rate or end the connection. A frame larger
// than the whole budget takes all of it and is decoded alone.
//
// The line is served smallest share first, then first come, and a share
// above the budget's `kept` bytes is taken only when it leaves that many
// free: a frame of at most `kept` bytes (a drive of a few MiB) never waits
// for larger frames, whether they wait or hold their shares, only for other
// frames of at most `kept` bytes. A large frame may wait while smaller ones
// keep coming; its waits are bounded by its caller.
//
// Threads: any number; one mutex and one condition variable.
#ifndef QOR_WIRE_FRAME_BUDGET_H_
#define QOR_WIRE_FRAME_BUDGET_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace qor::codec {

class FrameBudget {
 public:
  // A share taken; given back when destroyed. Move-only.
  class Share {
   public:
    Share() = default;  // holds nothing
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share();

   private:
    friend class FrameBudget;
    Share(FrameBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
    FrameBudget* budget_ = nullptr;
    size_t bytes_ = 0;
  };

  // A place in the line for a share; leaves the line when destroyed (or once
  // its share is taken). Move-only; one thread at a time.
  class Place {
   public:
    Place() = default;  // in no line
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

   private:
    friend class FrameBudget;
    using Key = std::pair<size_t, uint64_t>;  // bytes, then the order of lining up
    Place(FrameBudget* budget, Key key) : budget_(budget), key_(key) {}
    FrameBudget* budget_ = nullptr;
    Key key_{};
  };

  explicit FrameBudget(size_t bytes, size_t kept = 0) : total_(bytes), kept_(kept) {}
  FrameBudget(const FrameBudget&) = delete;
  FrameBudget& operator=(const FrameBudget&) = delete;

  // Lines up for a share of `bytes` (at most the whole budget).
  Place line_up(size_t bytes);
  // Waits at most `wait` for the share of `place`, which must be in this
  // budget's line: the share, or nothing when its turn did not come. Once
  // the share is taken the place has left the line.
  std::optional<Share> take_within(Place& place, std::chrono::milliseconds wait);
  // Whether `place` is the first in the line: the next share goes to it;
  // for tests.
  bool first_in_line(const Place& place);
  // Whether the share of `place` comes within a round: the places in line
  // before it, with its own, fit in the room that a share of its size may
  // use, which is the whole budget for one of at most `kept` bytes and the
  // budget less the kept bytes for a larger one (a share too large to leave
  // them takes the whole budget, so only with none before it). Its share
  // then comes once the shares held now are given back, the ones before it
  // taken beside it.
  bool within_a_round(const Place& place);

  // Lines up and waits until the share is taken; for tests.
  Share take(size_t bytes);

  size_t total() const { return total_; }
  size_t kept() const { return kept_; }
  // Bytes taken now, and places in the line; for tests and measurements.
  size_t in_use();
  size_t waiting();

 private:
  void give_back(size_t bytes);
  void leave(const Place::Key& key);

  // The bytes that must be free to take a share of `bytes`.
  size_t needs(size_t bytes) const;
  // Whether a share of `bytes` may be taken now; with mu_ held.
  bool fits(size_t bytes) const;

  const size_t total_;
  const size_t kept_;
  std::mutex mu_;
  std::condition_variable changed_;  // a share given back or a place left
  size_t used_ = 0;                  // guarded by mu_
  uint64_t lined_up_ = 0;            // guarded by mu_
  std::set<Place::Key> line_;        // guarded by mu_; smallest, then first, first
};

// The budget of the daemon's connections: 72 MiB, four frames of the
// largest size and 8 MiB kept for frames of at most that size (a drive of a
// few MiB). Made once, never destroyed (detached connection threads may
// still hold shares while the process exits).
FrameBudget& daemon_frame_budget();

}  // namespace qor::codec

#endif  // QOR_WIRE_FRAME_BUDGET_H_
