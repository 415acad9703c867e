#include "wire/service.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/deadline.h"
#include "common/fatal.h"
#include "platform/diag.h"
#include "wire/codec.h"
#include "wire/crew.h"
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

// One connection's place in the room, given back when destroyed: with its
// job, once the job's thread is counted idle (wire/crew.h).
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

// A thread whose connection ended waits this long for the next one before
// it ends. Starting a thread costs more than serving a small request (under
// Wine about 10 ms, 30 ms on busy cores, most of a drive's round trip), and
// clients of this system come in bursts; an idle thread costs only its stack.
constexpr std::chrono::milliseconds kKeepIdle{2000};

// What every connection of one accept loop is served with.
struct Serving {
  ConnBody body;
  codec::ReadBounds bounds;
};

// An accepted connection as a job of the loop's crew. Its place in the room
// is given back when the job is destroyed, once its thread is idle: so
// there are never more threads than places.
class ConnJob : public Crew::Job {
 public:
  ConnJob(std::shared_ptr<const Serving> serving, Place place, platform::LocalStream stream)
      : serving_(std::move(serving)), place_(std::move(place)), stream_(std::move(stream)) {}

  void run() override {
    try {
      serving_->body(std::move(stream_), serving_->bounds);
    } catch (const std::exception& e) {
      // A broken invariant ends this connection alone; the service goes on.
      platform::write_diag_line(std::string("CONNECTION_FAILED: ") + e.what());
    }
  }

 private:
  std::shared_ptr<const Serving> serving_;
  Place place_;
  platform::LocalStream stream_;
};

codec::ReadBounds bounds_of(const Limits& limits, const std::atomic<bool>* crowded) {
  codec::ReadBounds b;
  b.idle = limits.idle;
  b.stall = limits.stall;
  b.min_bytes_per_second = limits.min_bytes_per_second;
  b.share_wait = limits.share_wait;
  b.share_slack = limits.share_slack;
  b.crowded = crowded;
  b.crowded_idle = limits.crowded_idle;
  b.crowded_share_wait = limits.crowded_share_wait;
  return b;
}

// The end of a connection served at the cap after a one-way request: waits
// until `until` for the client to close, reading at most one byte. A client
// that sends another request instead finds it refused, its bytes unread,
// never read and dropped. A client still open when the wait ends is told
// that its request was taken: the close alone would break the pipe under a
// Windows client that has yet to flush, which would count it as not taken.
void end_after_one_way(platform::LocalStream& stream, codec::Progress::Clock::time_point until) {
  char byte = 0;
  auto got = stream.read_some_within(&byte, 1, time_left(until));
  if (got && got.value() == 0) return;  // its client closed
  if (got) {
    stream.close_unread();
  } else if (got.error().kind == IoKind::kTimedOut) {
    stream.close_taken();
  }
}

}  // namespace

codec::ReadBounds default_bounds() { return bounds_of(Limits{}, nullptr); }

IoResult<void> accept_loop(platform::LocalListener& listener, const std::function<bool()>& stopped,
                           const ConnBody& body, const Limits& limits) {
  auto room = std::make_shared<Room>();
  auto serving = std::make_shared<const Serving>(Serving{body, bounds_of(limits, &room->crowded)});
  auto crew = std::make_shared<Crew>(kKeepIdle);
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
      Crew::serve(crew,
                  std::make_unique<ConnJob>(serving, std::move(place), std::move(stream).value()));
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
  bool one_way = false;  // the last request served had no answer
  for (;;) {
    auto request = reader.read_envelope();
    if (!request) {
      // The error is dropped: the connection just ends (and, accepted,
      // closes without waiting on its client). A one-way client that is
      // still there, nothing of another frame read, is told it was taken.
      if (one_way && reader.phase() == codec::Phase::kBetweenRequests &&
          request.error().kind != IoKind::kUnexpectedEof) {
        stream.close_taken();
      }
      return {};
    }
    auto next = handle(request.value(), reader.arrival());
    if (!next) return err(std::move(next).error());
    if (next.value() == Next::kEnd) return {};
    one_way = next.value() == Next::kOneWay;
    if (std::optional<codec::Limit> end = reader.served(!one_way)) {
      if (one_way) end_after_one_way(stream, end->at);
      return {};
    }
  }
}

}  // namespace qor::service
