// The client side of the drive hub: the calls that write, take and clear a
// shell's drive slot in a running hub (link's drive, poll and link break make
// them). Each call opens its own connection and closes it before returning.
// Nothing here logs or prints.
#ifndef QOR_CLIENT_DRIVEHUB_CLIENT_H_
#define QOR_CLIENT_DRIVEHUB_CLIENT_H_

#include <chrono>
#include <optional>
#include <string>

#include "common/io_error.h"
#include "platform/local_socket.h"
#include "protocol/drivehub_records.h"
#include "wire/transport.h"

namespace qor::drivehub {

// Connect and send the hello as a Brain.
IoResult<platform::LocalStream> connect(const std::string& name);
// One-way requests: written, then the connection is closed; the close is
// the hub's confirmation that it read and applied them (see
// transport::send_one_way for the errors).
transport::OneWayResult send_drive_write(const std::string& name, const std::string& owner,
                                         const std::string& shell_id, const std::string& token,
                                         const std::string& frame);
transport::OneWayResult send_drive_clear(const std::string& name, const std::string& owner,
                                         const std::string& shell_id);
// "drive_take" and its "drive_result": the frame served, or nothing. A hub
// that has not answered within `answer_within` is given up (timed out, the
// message naming the socket). A hub that ends the connection unanswered
// (out of room for the answer) gives unexpected end of data, the message
// saying that a frame stays in its slot.
IoResult<std::optional<std::string>> send_drive_take(
    const std::string& name, const std::string& owner, const std::string& shell_id,
    const std::string& token, std::chrono::milliseconds answer_within = transport::kAnswerWithin);

}  // namespace qor::drivehub

#endif  // QOR_CLIENT_DRIVEHUB_CLIENT_H_
