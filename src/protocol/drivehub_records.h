// The messages of the drive hub's protocol, as the hub and its clients both
// write and read them: the request payloads and the "drive_result" reply.
// Nothing here opens a connection; the calls are in
// client/drivehub_client.h, the hub itself in hub/.
#ifndef QOR_PROTOCOL_DRIVEHUB_RECORDS_H_
#define QOR_PROTOCOL_DRIVEHUB_RECORDS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.h"
#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"

namespace qor::drivehub {

// Payload of "drive_write" (client to hub; no reply).
struct DriveWriteReq {
  std::string owner, shell_id, token, frame;
  static const JsonRecord<DriveWriteReq>& json_record();
};

// Payload of "drive_take" (client to hub; answered by "drive_result").
struct DriveTakeReq {
  std::string owner, shell_id, token;
  static const JsonRecord<DriveTakeReq>& json_record();
};

// Payload of "drive_clear" (client to hub; no reply).
struct DriveClearReq {
  std::string owner, shell_id;
  static const JsonRecord<DriveClearReq>& json_record();
};

// Payload of "drive_result": {"frame":...}, or {} when nothing was served.
struct DriveResult {
  std::optional<std::string> frame;
  static const JsonRecord<DriveResult>& json_record();
};

// The whole "drive_result" frame (length and body) that answers a take: the
// bytes codec::encode_frame gives for the envelope around
// to_json(DriveResult{frame}), written straight because its shape is fixed
// and the hub sends one for every take. The frame is taken, not copied.
// Errors as encode_frame's: invalid data for invalid UTF-8 or a body above
// MAX_FRAME_BYTES.
IoResult<std::string> drive_result_frame(std::optional<std::string> frame);
// The size of drive_result_frame(frame) for a frame of valid UTF-8, counted
// without building it: what the hub's answer holding it will take.
size_t drive_result_bytes(std::string_view frame);

}  // namespace qor::drivehub

#endif  // QOR_PROTOCOL_DRIVEHUB_RECORDS_H_
