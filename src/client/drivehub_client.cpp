/*
 * Sends the drive hub's three requests, each over its own connection through the transport. Write
 * and clear are one-way and return whatever send_one_way reports. Take is a call whose reply must
 * be a drive_result, which is then decoded as DriveResult for its optional frame.
 */
#include "client/drivehub_client.h"

#include <utility>

#include "client/answer.h"
#include "wire/frame.h"

namespace qor::drivehub {

IoResult<platform::LocalStream> connect(const std::string& name) { return transport::dial(name); }

transport::OneWayResult send_drive_write(const std::string& name, const std::string& owner,
                                         const std::string& shell_id, const std::string& token,
                                         const std::string& frame) {
  return transport::send_one_way(
      name, qor::frame::Envelope::make("drive_write",
                                       to_json(DriveWriteReq{owner, shell_id, token, frame})));
}

transport::OneWayResult send_drive_clear(const std::string& name, const std::string& owner,
                                         const std::string& shell_id) {
  return transport::send_one_way(
      name, frame::Envelope::make("drive_clear", to_json(DriveClearReq{owner, shell_id})));
}

IoResult<std::optional<std::string>> send_drive_take(const std::string& name,
                                                     const std::string& owner,
                                                     const std::string& shell_id,
                                                     const std::string& token,
                                                     std::chrono::milliseconds answer_within) {
  auto reply = transport::call(
      name, frame::Envelope::make("drive_take", to_json(DriveTakeReq{owner, shell_id, token})),
      answer_within);
  // Only an unexpected end of data is rewritten, keeping its kind and appending the reason. A
  // timeout or any other error goes to expect_kind, which returns it unchanged.
  if (!reply && reply.error().kind == IoKind::kUnexpectedEof) {
    // What a hub without room for the answer does: the frame stays.
    return err(IoError(IoKind::kUnexpectedEof,
                       reply.error().message +
                           " (the hub ended the connection without an answer, out of room for "
                           "it, say; a frame it held stays in its slot)"));
  }
  // A reply of any kind other than drive_result becomes invalid data that names the socket.
  reply = client::expect_kind(name, std::move(reply), "drive_result");
  if (!reply) return err(std::move(reply).error());
  auto result = from_json<DriveResult>(reply->payload);
  // A payload that does not decode is reported as invalid data, with the socket name prefixed to
  // the decoder's message.
  if (!result) return err(client::bad_answer(name, result.error()));
  return std::move(result->frame);
}

}  // namespace qor::drivehub
