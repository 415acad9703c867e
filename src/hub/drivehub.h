// The drive hub: at most one drive frame per shell, kept in memory with the
// link token that was current when it was written, and the local-socket
// service that serves it. A frame is handed out at most once, only against
// its token; a later write replaces an earlier one; a clear empties the slot.
//
// Threads: the hub is shared (std::shared_ptr) by its creator, the accept
// loop and every connection thread. The slots are spread over stripes, each
// a mutex and a map of its own, chosen by the slot's key: every operation
// touches one slot, so it takes its stripe's mutex once and no other lock,
// and requests for different shells seldom wait on each other. The mutex is
// held only to find the slot and swap its contents: keys and map nodes are
// built before it is taken, and what the slot held is freed after it is
// released. No lock is held while a stream is read or written. Nothing here
// logs or prints.
#ifndef QOR_HUB_DRIVEHUB_H_
#define QOR_HUB_DRIVEHUB_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/io_error.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/local_socket.h"
#include "wire/transport.h"

namespace qor::drivehub {

// Payload of "drive_write" (client to hub; no reply).
struct DriveWriteReq {
  std::string owner, shell_id, token, frame;
  Json to_json() const;
  static Result<DriveWriteReq, std::string> from_json(const Json& v);
};

// Payload of "drive_take" (client to hub; answered by "drive_result").
struct DriveTakeReq {
  std::string owner, shell_id, token;
  Json to_json() const;
  static Result<DriveTakeReq, std::string> from_json(const Json& v);
};

// Payload of "drive_clear" (client to hub; no reply).
struct DriveClearReq {
  std::string owner, shell_id;
  Json to_json() const;
  static Result<DriveClearReq, std::string> from_json(const Json& v);
};

// Payload of "drive_result": {"frame":...}, or {} when nothing was served.
struct DriveResult {
  std::optional<std::string> frame;
  Json to_json() const;
  static Result<DriveResult, std::string> from_json(const Json& v);
};

// The whole "drive_result" frame (length and body) that answers a take: the
// bytes codec::encode_frame gives for the envelope around
// DriveResult{frame}.to_json(), written straight because its shape is fixed
// and the hub sends one for every take. The frame is taken, not copied.
// Errors as encode_frame's: invalid data for invalid UTF-8 or a body above
// MAX_FRAME_BYTES.
IoResult<std::string> drive_result_frame(std::optional<std::string> frame);

// The slot's name: owner, "/", shell id, unescaped. The table itself keys
// the two parts apart, so an owner or shell id holding a slash cannot reach
// another shell's slot.
std::string slot_key(std::string_view owner, std::string_view shell_id);

class DriveHub {
 public:
  DriveHub() = default;  // empty
  DriveHub(const DriveHub&) = delete;
  DriveHub& operator=(const DriveHub&) = delete;

  // Stores (token, frame) in the shell's slot, replacing what it held. The
  // texts are taken, not copied.
  void write(std::string owner, std::string shell_id, std::string token, std::string frame);
  // Empties the slot, then returns its frame only when its token equals
  // `token` byte for byte: a wrong token still empties the slot.
  std::optional<std::string> take(std::string owner, std::string shell_id, const std::string& token);
  // Empties the slot whatever its token.
  void clear(std::string owner, std::string shell_id);

 private:
  using Key = std::pair<std::string, std::string>;  // owner, shell id
  struct Slot {
    std::string token;
    std::string frame;
  };
  using Slots = std::map<Key, Slot>;
  // Its own cache line, so that threads on different stripes do not slow
  // each other down through the hardware.
  struct alignas(64) Stripe {
    std::mutex mu;
    Slots slots;
  };
  static constexpr size_t kStripes = 64;

  Stripe& stripe_of(const Key& key);
  // Removes the slot's node from the table, under the lock; the caller
  // frees it after.
  Slots::node_type extract(Key key);

  std::array<Stripe, kStripes> stripes_;
};

// Binds `name` and serves the hub until an accept fails; returns only with
// an error (bind or accept). Blocks its caller; connections already accepted
// go on being served after it returns.
IoError serve(const std::string& name, std::shared_ptr<DriveHub> hub);

// One connection thread's body: serve_conn, result dropped.
void conn_thread(platform::LocalStream stream, std::shared_ptr<DriveHub> hub);

// Serves one connection: the hello (role Brain), then requests until a read
// fails (a normal end). A payload that does not decode or a reply that
// cannot be written ends it with that error; unknown kinds are ignored.
IoResult<void> serve_conn(platform::LocalStream& stream, DriveHub& hub);

// Client side. Each call opens its own connection.
// Connect and send the hello as a Brain.
IoResult<platform::LocalStream> connect(const std::string& name);
// One-way requests: written, then the connection is closed (the close waits
// until the hub has read them).
IoResult<void> send_drive_write(const std::string& name, const std::string& owner,
                                const std::string& shell_id, const std::string& token,
                                const std::string& frame);
IoResult<void> send_drive_clear(const std::string& name, const std::string& owner,
                                const std::string& shell_id);
// "drive_take" and its "drive_result": the frame served, or nothing. A hub
// that has not answered within `answer_within` is given up (timed out, the
// message naming the socket).
IoResult<std::optional<std::string>> send_drive_take(
    const std::string& name, const std::string& owner, const std::string& shell_id,
    const std::string& token, std::chrono::milliseconds answer_within = transport::kAnswerWithin);

}  // namespace qor::drivehub

#endif  // QOR_HUB_DRIVEHUB_H_
