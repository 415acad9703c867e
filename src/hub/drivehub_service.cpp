#include "hub/drivehub_service.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/deadline.h"
#include "protocol/drivehub_records.h"
#include "wire/codec.h"
#include "wire/frame.h"
#include "wire/request.h"
#include "wire/service.h"
#include "wire/transport.h"

namespace qor::drivehub {
namespace {

IoError invalid(std::string message) { return IoError(IoKind::kInvalidData, std::move(message)); }

// The requests the hub reads; their keys as their records
// (protocol/drivehub_records.h) declare them.
std::span<const codec::PayloadShape> request_shapes() {
  static const auto& shapes = *new std::vector<codec::PayloadShape>{
      {"drive_write", {"owner", "shell_id", "token", "frame"}},
      {"drive_take", {"owner", "shell_id", "token"}},
      {"drive_clear", {"owner", "shell_id"}}};
  return shapes;
}

// Takes the slot's frame and writes the answer, which holds its share of
// `answers` from before the frame leaves its slot until it is written: a
// frame whose answer gets no share in time stays where it was.
IoResult<void> answer_take(platform::LocalStream& stream, DriveHub& hub, const DriveTakeReq& req,
                           arrival::Seq seq, codec::FrameBudget& answers) {
  const auto until = std::chrono::steady_clock::now() + answers::kAnswerShareWait;
  codec::FrameBudget::Share share;
  size_t room = codec::kUncountedBytes;
  for (;;) {
    DriveHub::Taken taken = hub.take_if_answer_fits(req.owner, req.shell_id, req.token, room, seq);
    if (taken.answer_needs == 0) {
      auto reply = drive_result_frame(std::move(taken.frame));
      if (!reply) return err(std::move(reply).error());
      return stream.write_all(reply->data(), reply->size());
    }
    // Another write may have put a larger frame there meanwhile: the share
    // grows to it, within the same wait.
    share = codec::FrameBudget::Share();
    auto got = answers::share_for(answers, taken.answer_needs, time_left(until));
    if (!got) return err(answers::no_room(taken.answer_needs));
    share = std::move(*got);
    room = taken.answer_needs;
  }
}

}  // namespace

IoError serve(const std::string& name, std::shared_ptr<DriveHub> hub) {
  auto listener = transport::bind(name);
  if (!listener) return std::move(listener).error();
  auto ended = service::accept_loop(
      listener.value(), nullptr, [hub](platform::LocalStream s, const codec::ReadBounds& bounds) {
        conn_thread(std::move(s), hub, bounds);
      });
  // The loop has no stop: it only ends with an accept error.
  return ended ? IoError(IoKind::kOther, "drive hub accept loop ended") : std::move(ended).error();
}

void conn_thread(platform::LocalStream stream, std::shared_ptr<DriveHub> hub,
                 const codec::ReadBounds& bounds) {
  (void)serve_conn(stream, *hub, bounds);
}

IoResult<void> serve_conn(platform::LocalStream& stream, DriveHub& hub,
                          const codec::ReadBounds& bounds, codec::FrameBudget& answers) {
  // The room of the frame being read, taken when its length came.
  std::optional<DriveHub::Room> room;
  bool refused_unread = false;
  codec::ReadBounds admitted = bounds;
  admitted.admit = [&hub, &room, &refused_unread](size_t body_bytes) {
    room = hub.admit(body_bytes);
    refused_unread = !room.has_value();
    return room.has_value();
  };
  auto handle = [&](const frame::Envelope& envelope, arrival::Seq seq) -> IoResult<service::Next> {
    const std::string& kind = envelope.kind;
    if (kind == "drive_write") {
      auto req = frame::read_payload(envelope, &from_json<DriveWriteReq>);
      if (!req) return err(invalid(std::move(req).error()));
      bool no_room = false;
      (void)hub.write(std::move(req->owner), std::move(req->shell_id), std::move(req->token),
                      std::move(req->frame), seq, room ? &*room : nullptr, &no_room);
      if (no_room) {
        // A small frame, read before it could be refused: the refusal
        // byte tells its client that it was not taken, on both platforms.
        stream.close_unread();
        return err(invalid("no room for the frame in the drive hub's slots"));
      }
    } else if (kind == "drive_take") {
      auto req = frame::read_payload(envelope, &from_json<DriveTakeReq>);
      if (!req) return err(invalid(std::move(req).error()));
      room.reset();
      if (auto sent = answer_take(stream, hub, *req, seq, answers); !sent) {
        return err(std::move(sent).error());
      }
      return service::Next::kAnswered;
    } else if (kind == "drive_clear") {
      auto req = frame::read_payload(envelope, &from_json<DriveClearReq>);
      if (!req) return err(invalid(std::move(req).error()));
      hub.clear(std::move(req->owner), std::move(req->shell_id), seq);
    }
    room.reset();
    return service::Next::kOneWay;  // a write, a clear, or an unknown kind, ignored
  };
  IoResult<void> served = service::serve_requests(stream, request_shapes(), handle, admitted);
  // A frame refused by its length, unread: its client is told by the same
  // byte as one refused after it was read.
  if (refused_unread) stream.close_unread();
  return served;
}

}  // namespace qor::drivehub
