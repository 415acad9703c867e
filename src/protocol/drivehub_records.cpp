/*
 * Describes the JSON form of the drive hub's request and reply payloads, key by key, and writes
 * the drive_result reply frame directly as text. Each json_record builds its table once on first
 * use and never frees it, so it stays usable at any point during shutdown. drive_result_frame and
 * drive_result_bytes share the kHead and kFrameKey pieces, so any change to the envelope's text
 * must be made in both places.
 */
#include "protocol/drivehub_records.h"

#include <string_view>
#include <utility>

#include "common/json_record.h"
#include "wire/codec.h"
#include "wire/frame.h"

namespace qor::drivehub {
namespace {

IoError invalid(std::string message) { return IoError(IoKind::kInvalidData, std::move(message)); }

}  // namespace

const JsonRecord<DriveWriteReq>& DriveWriteReq::json_record() {
  static const auto& record = *new JsonRecord<DriveWriteReq>{
      "struct DriveWriteReq",
      {json_required_key("owner", &DriveWriteReq::owner, json_string),
       json_required_key("shell_id", &DriveWriteReq::shell_id, json_string),
       json_required_key("token", &DriveWriteReq::token, json_string),
       json_required_key("frame", &DriveWriteReq::frame, json_string)}};
  return record;
}

const JsonRecord<DriveTakeReq>& DriveTakeReq::json_record() {
  static const auto& record = *new JsonRecord<DriveTakeReq>{
      "struct DriveTakeReq",
      {json_required_key("owner", &DriveTakeReq::owner, json_string),
       json_required_key("shell_id", &DriveTakeReq::shell_id, json_string),
       json_required_key("token", &DriveTakeReq::token, json_string)}};
  return record;
}

const JsonRecord<DriveClearReq>& DriveClearReq::json_record() {
  static const auto& record = *new JsonRecord<DriveClearReq>{
      "struct DriveClearReq",
      {json_required_key("owner", &DriveClearReq::owner, json_string),
       json_required_key("shell_id", &DriveClearReq::shell_id, json_string)}};
  return record;
}

// {} when nothing was served.
const JsonRecord<DriveResult>& DriveResult::json_record() {
  static const auto& record = *new JsonRecord<DriveResult>{
      "struct DriveResult", {json_optional_key("frame", &DriveResult::frame, json_string)}};
  return record;
}

namespace {

constexpr std::string_view kHead = R"({"protocol_version":1,"kind":"drive_result","payload":{)";
constexpr std::string_view kFrameKey = R"("frame":)";

}  // namespace

IoResult<std::string> drive_result_frame(std::optional<std::string> frame) {
  static_assert(frame::PROTOCOL_VERSION == 1);
  // The leading kLengthBytes bytes reserve room for the frame's length prefix, ahead of the body.
  std::string out(codec::kLengthBytes, '\0');
  out.reserve(out.size() + kHead.size() + kFrameKey.size() + (frame ? frame->size() : 0) + 8);
  out += kHead;
  if (frame) {
    out += kFrameKey;
    try {
      // The Json writer quotes and escapes the frame and throws on invalid UTF-8, which is turned
      // into a kInvalidData error as encode_frame gives.
      out += Json(std::move(*frame)).dump();
    } catch (const Json::exception& e) {
      return err(invalid(e.what()));
    }
  }
  out += "}}";
  return codec::seal_frame(std::move(out));
}

// Mirrors the writer's escaping byte by byte: for "a\"b" the text is 2 + 1 + 2 + 1 = 6. Bytes of
// 0x7f and above, including multibyte UTF-8, count as one each because they are written unescaped.
size_t drive_result_bytes(std::string_view frame) {
  // The JSON writer's escapes: two bytes for a quote, a backslash and the
  // five control characters with a short form, six for the other ones.
  size_t text = 2;  // the quotes
  for (const char c : frame) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\' || b == '\b' || b == '\t' || b == '\n' || b == '\f' || b == '\r') {
      text += 2;
    } else if (b < 0x20) {
      text += 6;
    } else {
      text += 1;
    }
  }
  // The trailing 2 is the closing "}}" of the payload and the envelope.
  return codec::kLengthBytes + kHead.size() + kFrameKey.size() + text + 2;
}

}  // namespace qor::drivehub
