// The bytes of frame bodies that a process's connections hold and decode at
// once: a counting semaphore over bytes, shared by every connection of the
// daemon, so that its memory stays bounded whatever its clients send.
//
// A connection takes a frame's share after it read the frame's length and
// before it reads the body, and gives it back once the body is decoded. It
// takes the whole share at once and never waits for more while holding
// some, so holders never wait on each other: each waits only for its own
// client's bytes. (A client that stops in the middle of a large body keeps
// its share until it goes on or goes away.) A frame larger than the whole
// budget takes all of it and is decoded alone. Waiters are woken in no
// particular order.
//
// Threads: any number; one mutex and one condition variable.
#ifndef QOR_WIRE_FRAME_BUDGET_H_
#define QOR_WIRE_FRAME_BUDGET_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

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

  explicit FrameBudget(size_t bytes) : total_(bytes) {}
  FrameBudget(const FrameBudget&) = delete;
  FrameBudget& operator=(const FrameBudget&) = delete;

  // Waits until `bytes` (at most the whole budget) are free and takes them.
  Share take(size_t bytes);
  // The same, waiting at most `wait`: nothing when they did not come free.
  std::optional<Share> try_take_for(size_t bytes, std::chrono::milliseconds wait);

  size_t total() const { return total_; }
  // Bytes taken now; for tests and measurements.
  size_t in_use();

 private:
  void give_back(size_t bytes);

  const size_t total_;
  std::mutex mu_;
  std::condition_variable freed_;
  size_t used_ = 0;  // guarded by mu_
};

// The budget of the daemon's connections: 64 MiB, four frames of the
// largest size. Made once, never destroyed (detached connection threads may
// still hold shares while the process exits).
FrameBudget& daemon_frame_budget();

}  // namespace qor::codec

#endif  // QOR_WIRE_FRAME_BUDGET_H_
