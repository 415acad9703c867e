#include "wire/service.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/fatal.h"
#include "platform/diag.h"
#include "wire/codec.h"
#include "wire/transport.h"

namespace qor::service {

namespace {

// How often a loop waiting at the cap looks at its stop flag.
constexpr std::chrono::milliseconds kFullStep{100};

// The connections of one accept loop, shared with their threads.
struct Room {
  std::mutex mu;
  std::condition_variable left;
  int open = 0;                      // guarded by mu
  std::atomic<bool> crowded{false};  // at the cap
};

// One connection's place in the room, given back when its thread ends.
class Place {
 public:
  explicit Place(std::shared_ptr<Room> room) : room_(std::move(room)) {}
  Place(Place&&) = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  Place& operator=(Place&&) = delete;
  ~Place() {
    if (!room_) return;
    {
      std::lock_guard<std::mutex> lock(room_->mu);
      --room_->open;
    }
    room_->left.notify_all();
  }

 private:
  std::shared_ptr<Room> room_;
};

codec::ReadBounds bounds_of(const Limits& limits, const std::atomic<bool>* crowded) {
  codec::ReadBounds b;
  b.idle = limits.idle;
  b.stall = limits.stall;
  b.min_bytes_per_second = limits.min_bytes_per_second;
  b.share_wait = limits.share_wait;
  b.crowded = crowded;
  b.crowded_idle = limits.crowded_idle;
  b.crowded_share_wait = limits.crowded_share_wait;
  return b;
}

}  // namespace

codec::ReadBounds default_bounds() { return bounds_of(Limits{}, nullptr); }

IoResult<void> accept_loop(platform::LocalListener& listener, const std::function<bool()>& stopped,
                           const ConnBody& body, const Limits& limits) {
  auto room = std::make_shared<Room>();
  const codec::ReadBounds bounds = bounds_of(limits, &room->crowded);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(room->mu);
      if (room->open >= limits.max_connections) {
        room->crowded.store(true);
        while (room->open >= limits.max_connections) {
          room->left.wait_for(lock, kFullStep);
          if (stopped && stopped()) return {};
        }
        room->crowded.store(false);
      }
      ++room->open;
    }
    Place place(room);
    auto stream = listener.accept();
    if (!stream) return err(std::move(stream).error());
    if (stopped && stopped()) return {};  // the stream closes unserved here
    try {
      std::thread([body, bounds, place = std::move(place),
                   s = std::move(stream).value()]() mutable {
        try {
          body(std::move(s), bounds);
        } catch (const std::exception& e) {
          // A broken invariant ends this connection alone; the service goes on.
          platform::write_diag_line(std::string("CONNECTION_FAILED: ") + e.what());
        }
      }).detach();
    } catch (const std::system_error& e) {
      throw Fatal(std::string("failed to spawn connection thread: ") + e.what());
    }
  }
}

IoResult<void> serve_requests(platform::LocalStream& stream,
                              std::span<const codec::PayloadShape> shapes,
                              const RequestHandler& handle, const codec::ReadBounds& bounds) {
  codec::FrameReader reader(stream, codec::daemon_frame_budget(), shapes, bounds);
  if (auto hello = transport::read_hello(reader, frame::Role::Brain); !hello) {
    return err(std::move(hello).error());
  }
  for (;;) {
    auto request = reader.read_envelope();
    if (!request) {
      // A client past a bound is given up on: no close wait for it.
      if (request.error().kind == IoKind::kTimedOut) stream.abandon();
      return {};  // the error is dropped: the connection just ends
    }
    auto next = handle(request.value(), reader.arrival());
    if (!next) return err(std::move(next).error());
    if (next.value() == Next::kEnd) return {};
  }
}

}  // namespace qor::service
