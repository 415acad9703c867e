// The client of the broker socket ("brain IPC"): lists the broker's
// sessions, subscribes and attaches to one, types input into it, and reads
// the broker's envelopes as typed events while it checks the numbering of
// session output, stream data and presence events.
//
// Ownership and threads: a client is one connection, used by one thread at a
// time; nothing in it is locked. It reads directly on the caller's thread
// (blocking without limit) until use_reader_thread() hands reading to a
// thread of its own; deadlines apply only then. Destroying the client closes
// the connection. A failed operation leaves the connection open.
//
// Errors are I/O errors. Texts the client makes itself:
//   "no active session" (not found), "output gap: got seq N want M",
//   "stream S gap: got seq N want M", "presence gap: got seq N want M"
//   (invalid data), "brain IPC read deadline elapsed" (timed out),
//   "brain IPC reader thread ended (conn closed)" (unexpected end of data);
// a payload that does not decode is invalid data with the decoder's message.
#ifndef QOR_BROKER_BRAIN_H_
#define QOR_BROKER_BRAIN_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/brain_event.h"
#include "broker/msg_request.h"
#include "broker/msg_session.h"
#include "common/io_error.h"
#include "common/json.h"
#include "platform/local_socket.h"
#include "wire/frame.h"

namespace qor::brain {

class BrainChannel;

// The system clock in whole milliseconds since the Unix epoch; 0 for a clock
// set before the epoch.
uint64_t now_ms();

class BrainClient {
 public:
  // A point of the monotonic clock, or none for no limit.
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // Dials `socket_name` and sends the hello (role brain). `now_ms` is the
  // connect time, kept with the client. No broker: the connect error (not
  // found); a hello that cannot be written: that error, stream closed.
  static IoResult<BrainClient> connect(const std::string& socket_name, uint64_t now_ms);

  BrainClient(BrainClient&& other) noexcept;
  BrainClient& operator=(BrainClient&& other) noexcept;
  BrainClient(const BrainClient&) = delete;
  BrainClient& operator=(const BrainClient&) = delete;
  ~BrainClient();

  // One envelope of `kind` around `payload`, written as one frame.
  IoResult<void> send(std::string_view kind, Json payload);

  // "subscribe". Records `from_seq` for the session only while per-session
  // output numbering is on; the active session is not touched.
  IoResult<void> subscribe(uint64_t session_id, uint64_t from_seq, msg::AttachIntent intent,
                           std::optional<std::string> by);
  // Makes the session the active one, expects its output from `from_seq`
  // (both set before sending, kept if the send fails), and subscribes with
  // intent control.
  IoResult<void> attach(uint64_t session_id, uint64_t from_seq);

  // "input" of `data` to the active session; "no active session" (not
  // found, nothing sent) before any attach.
  IoResult<void> input(uint64_t op_id, std::string_view data, bool ack);
  IoResult<void> input_acked(uint64_t op_id, std::string_view data);

  // Sends "sessions" and reads events until the "sessions-reply", skipping
  // the others. A broker "error" fails with its message (kind other).
  // Waits without limit in direct mode.
  IoResult<std::vector<msg::SessionInfo>> sessions();

  // The next event; skips output, stream data and presence events numbered
  // below the expected sequence and fails on those above it.
  IoResult<BrainEvent> next_event();
  IoResult<BrainEvent> next_event_until(const Deadline& deadline);

  // The next envelope of the connection. The deadline applies only when
  // reading through the reader thread; a result already waiting is taken
  // even when it has passed.
  IoResult<frame::Envelope> recv_envelope(const Deadline& deadline);

  // Hands reading to a thread of its own: it reads envelopes one after
  // another and passes each, or the read error that ends it, to this client
  // in order. Sending goes on on this thread. Does nothing when already on.
  // When the client is destroyed its write side is shut down, so the
  // broker closes and the thread ends.
  IoResult<void> use_reader_thread();

  std::optional<uint64_t> active_session() const { return active_session_; }
  uint64_t connected_at_ms() const { return connected_at_ms_; }

 private:
  // The next sequence number expected. After 18446744073709551615 has been
  // taken it lies past every number, so anything later counts as old.
  struct SeqCursor {
    uint64_t next = 0;
    bool past_end = false;
    bool below(uint64_t seq) const { return past_end || seq < next; }
    void take(uint64_t seq) {
      past_end = seq == UINT64_MAX;
      next = past_end ? seq : seq + 1;
    }
  };

  BrainClient(platform::LocalStream stream, uint64_t connected_at_ms);

  // Output, stream data and presence: a result, or nothing to skip it.
  IoResult<std::optional<BrainEvent>> on_output(const frame::Envelope& env);
  IoResult<std::optional<BrainEvent>> on_stream_data(const frame::Envelope& env);
  IoResult<std::optional<BrainEvent>> on_presence(const frame::Envelope& env);
  void shut_down_reader();

  platform::LocalStream stream_;           // direct mode: both ways; channel mode: writing only
  std::shared_ptr<BrainChannel> channel_;  // set in channel mode
  uint64_t connected_at_ms_ = 0;

  std::optional<uint64_t> active_session_;
  SeqCursor output_seq_;
  std::map<uint64_t, SeqCursor> session_seq_;  // per-session numbering, on while non-empty
  std::map<uint64_t, SeqCursor> stream_seq_;
  std::optional<SeqCursor> presence_seq_;
};

}  // namespace qor::brain

#endif  // QOR_BROKER_BRAIN_H_
