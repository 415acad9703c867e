#include "hub/drivehub_service.h"

#include <span>
#include <utility>
#include <vector>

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
                          const codec::ReadBounds& bounds) {
  auto handle = [&](const frame::Envelope& envelope, arrival::Seq seq) -> IoResult<service::Next> {
    const std::string& kind = envelope.kind;
    if (kind == "drive_write") {
      auto req = frame::read_payload(envelope, &from_json<DriveWriteReq>);
      if (!req) return err(invalid(std::move(req).error()));
      (void)hub.write(std::move(req->owner), std::move(req->shell_id), std::move(req->token),
                      std::move(req->frame), seq);
    } else if (kind == "drive_take") {
      auto req = frame::read_payload(envelope, &from_json<DriveTakeReq>);
      if (!req) return err(invalid(std::move(req).error()));
      auto reply = drive_result_frame(
          hub.take(std::move(req->owner), std::move(req->shell_id), req->token, seq));
      if (!reply) return err(std::move(reply).error());
      if (auto sent = stream.write_all(reply->data(), reply->size()); !sent) {
        return err(std::move(sent).error());
      }
      return service::Next::kAnswered;
    } else if (kind == "drive_clear") {
      auto req = frame::read_payload(envelope, &from_json<DriveClearReq>);
      if (!req) return err(invalid(std::move(req).error()));
      hub.clear(std::move(req->owner), std::move(req->shell_id), seq);
    }
    return service::Next::kOneWay;  // a write, a clear, or an unknown kind, ignored
  };
  return service::serve_requests(stream, request_shapes(), handle, bounds);
}

}  // namespace qor::drivehub
