/*
 * Turns a broker socket connection into typed events and single-envelope requests. Reading goes
 * straight through codec::read_envelope on the caller's thread. After use_reader_thread it goes
 * instead through a BrainChannel, which a detached run_reader thread fills from a cloned handle.
 * next_event_until dispatches each envelope on its kind to a decoder. Output, stream data and
 * presence events also pass through SeqCursor checks, which skip old numbers and fail on gaps.
 * attach sets the active session and the output cursor that input and on_output later rely on.
 */
#include "broker/brain.h"

#include <system_error>
#include <thread>
#include <utility>

#include "broker/brain_channel.h"
#include "broker/msg_net.h"
#include "common/base64.h"
#include "common/json_record.h"
#include "wire/codec.h"
#include "wire/transport.h"

namespace qor::brain {
namespace {

// Every payload and Base64 failure is reported with this kind, and the decoder's message is kept
// as the text.
IoError invalid_data(std::string message) {
  return IoError(IoKind::kInvalidData, std::move(message));
}

// The payload of `env` as record T; a failure is invalid data.
template <class T>
IoResult<T> decode(const frame::Envelope& env) {
  // from_json reports its error as a string, which becomes the message of an invalid-data error
  // unchanged.
  auto r = from_json<T>(env.payload);
  if (!r) return err(invalid_data(std::move(r).error()));
  return std::move(r).value();
}

// Wraps a decoded record in an engaged optional so that plain kinds share the result type of the
// numbered handlers, where an empty optional means skip.
template <class T>
IoResult<std::optional<BrainEvent>> event_of(const frame::Envelope& env) {
  auto r = decode<T>(env);
  if (!r) return err(std::move(r).error());
  return std::optional<BrainEvent>(BrainEvent{std::move(r).value()});
}

IoResult<std::string> decode_data(const std::string& b64) {
  auto bytes = base64_decode(b64);
  if (!bytes) return err(invalid_data(std::move(bytes).error()));
  return std::move(bytes).value();
}

// Builds the gap texts listed in brain.h; for example ("stream 4", 13, 12) gives "stream 4 gap:
// got seq 13 want 12".
std::string gap_text(std::string_view what, uint64_t got, uint64_t want) {
  return std::string(what) + " gap: got seq " + std::to_string(got) + " want " +
         std::to_string(want);
}

// Reads envelopes into `channel` until a read fails or nobody receives.
void run_reader(platform::LocalStream stream, std::shared_ptr<BrainChannel> channel) {
  try {
    for (;;) {
      auto r = codec::read_envelope(stream);
      const bool failed = !r.ok();
      // A failed read is still pushed so the receiver sees the real error once, and then the loop
      // stops. A false push means the receiver has closed and cleared the queue, so nobody would
      // take further results.
      if (!channel->push(std::move(r)) || failed) break;
    }
  } catch (const std::exception& e) {
    // Nothing may leave this thread: the receiver gets the error instead.
    (void)channel->push(err(IoError(IoKind::kOther, std::string("broker reader: ") + e.what())));
  }
  // Reached on every path, so a receiver waiting without a deadline wakes and gets kClosed after
  // the queued items.
  channel->close_sender();
}

}  // namespace

uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch gives a negative count; clamping it avoids a huge unsigned value.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

BrainClient::BrainClient(platform::LocalStream stream, uint64_t connected_at_ms)
    : stream_(std::move(stream)), connected_at_ms_(connected_at_ms) {}

BrainClient::BrainClient(BrainClient&& other) noexcept = default;

// Releases this client's own reader thread first; otherwise overwriting channel_ would leave that
// thread reading a connection nobody drains. Moving the shared_ptr leaves other's channel_ null,
// so other's destructor does not shut down the moved reader.
BrainClient& BrainClient::operator=(BrainClient&& other) noexcept {
  if (this != &other) {
    shut_down_reader();
    stream_ = std::move(other.stream_);
    channel_ = std::move(other.channel_);
    connected_at_ms_ = other.connected_at_ms_;
    active_session_ = other.active_session_;
    output_seq_ = other.output_seq_;
    session_seq_ = std::move(other.session_seq_);
    stream_seq_ = std::move(other.stream_seq_);
    presence_seq_ = other.presence_seq_;
  }
  return *this;
}

BrainClient::~BrainClient() { shut_down_reader(); }

// The receiver is closed first so the reader's next push fails and queued envelopes are dropped at
// once; only then is the write side shut down. The thread holds its own reference to the channel,
// so resetting ours does not free it under the thread.
void BrainClient::shut_down_reader() {
  if (!channel_) return;
  channel_->close_receiver();
  // The reader thread holds the read side; once the broker sees our end
  // close it closes too, and the thread's read fails.
  stream_.shutdown_write();
  channel_.reset();
}

// The connect time is whatever the caller passes; it is not read from the clock here.
IoResult<BrainClient> BrainClient::connect(const std::string& socket_name, uint64_t now_ms) {
  auto stream = transport::dial(socket_name);
  if (!stream) return err(std::move(stream).error());
  return BrainClient(std::move(stream).value(), now_ms);
}

IoResult<void> BrainClient::send(std::string_view kind, Json payload) {
  return codec::write_envelope(stream_, frame::Envelope::make(kind, std::move(payload)));
}

IoResult<void> BrainClient::subscribe(uint64_t session_id, uint64_t from_seq,
                                      msg::AttachIntent intent, std::optional<std::string> by) {
  // A session's cursor is updated only when per-session entries already exist; otherwise numbering
  // stays on the single cursor that attach sets.
  if (!session_seq_.empty()) session_seq_[session_id] = SeqCursor{from_seq, false};
  msg::SubscribeReq req{session_id, from_seq, intent, std::move(by)};
  return send("subscribe", req.to_json());
}

IoResult<void> BrainClient::attach(uint64_t session_id, uint64_t from_seq) {
  // Both are set before sending, so a failed send still leaves the session active and its cursor
  // reset.
  active_session_ = session_id;
  output_seq_ = SeqCursor{from_seq, false};
  return subscribe(session_id, from_seq, msg::AttachIntent::kControl, std::nullopt);
}

IoResult<void> BrainClient::input(uint64_t op_id, std::string_view data, bool ack) {
  // Checked before anything is encoded, so nothing is sent without a session.
  if (!active_session_) return err(IoError(IoKind::kNotFound, "no active session"));
  // Data travels Base64-encoded; for example "hi\n" becomes "aGkK".
  msg::InputReq req{*active_session_, base64_encode(data), op_id, ack};
  return send("input", req.to_json());
}

IoResult<void> BrainClient::input_acked(uint64_t op_id, std::string_view data) {
  return input(op_id, data, true);
}

IoResult<std::vector<msg::SessionInfo>> BrainClient::sessions() {
  // Reads on the same stream as every other event, so events that arrive before the reply are
  // consumed and not seen by the caller.
  if (auto sent = send("sessions", nullptr); !sent) return err(std::move(sent).error());
  for (;;) {
    auto event = next_event();
    if (!event) return err(std::move(event).error());
    // Any other event, Unknown ones included, is dropped and the loop reads on.
    if (auto* list = event->get<BrainEvent::Sessions>()) return list->sessions;
    if (auto* e = event->get<BrainEvent::Error>()) return err(IoError(IoKind::kOther, e->message));
  }
}

IoResult<frame::Envelope> BrainClient::recv_envelope(const Deadline& deadline) {
  // Direct mode makes a blocking read with no deadline.
  if (!channel_) return codec::read_envelope(stream_);
  std::optional<BrainChannel::Item> item;
  // The optional out-parameter is filled only for kItem.
  switch (channel_->recv(deadline, item)) {
    case BrainChannel::Wait::kItem: return std::move(*item);
    case BrainChannel::Wait::kTimedOut:
      return err(IoError(IoKind::kTimedOut, "brain IPC read deadline elapsed"));
    case BrainChannel::Wait::kClosed: break;
  }
  // kClosed means the reader thread has ended after handing over its last error, so every later
  // call lands here.
  return err(IoError(IoKind::kUnexpectedEof, "brain IPC reader thread ended (conn closed)"));
}

IoResult<BrainEvent> BrainClient::next_event() { return next_event_until(std::nullopt); }

IoResult<BrainEvent> BrainClient::next_event_until(const Deadline& deadline) {
  for (;;) {
    auto received = recv_envelope(deadline);
    if (!received) return err(std::move(received).error());
    const frame::Envelope& env = received.value();
    const std::string& kind = env.kind;

    // Starts as an empty optional, which each branch below replaces.
    IoResult<std::optional<BrainEvent>> r = std::optional<BrainEvent>();
    // Kinds are matched exactly, so "Output" falls through to Unknown.
    if (kind == "output") r = on_output(env);
    else if (kind == "spawned") r = event_of<BrainEvent::Spawned>(env);
    else if (kind == "exit") r = event_of<BrainEvent::Exit>(env);
    else if (kind == "subscribed") r = event_of<BrainEvent::Subscribed>(env);
    else if (kind == "size") r = event_of<BrainEvent::Size>(env);
    else if (kind == "displaced") r = event_of<BrainEvent::Displaced>(env);
    else if (kind == "viewer_evicted") r = event_of<BrainEvent::ViewerEvicted>(env);
    else if (kind == "applied") r = event_of<BrainEvent::Applied>(env);
    else if (kind == "net-status-reply") r = event_of<BrainEvent::NetStatus>(env);
    else if (kind == "net-dialed") r = event_of<BrainEvent::NetDialed>(env);
    else if (kind == "net-stream-opened") r = event_of<BrainEvent::NetStreamOpened>(env);
    else if (kind == "net-sent") r = event_of<BrainEvent::NetSent>(env);
    else if (kind == "net-streams-reply") r = event_of<BrainEvent::NetStreams>(env);
    else if (kind == "sessions-reply") r = event_of<BrainEvent::Sessions>(env);
    else if (kind == "pair-joined") r = event_of<BrainEvent::PairJoined>(env);
    else if (kind == "net-stream-data") r = on_stream_data(env);
    else if (kind == "net-stream-eof") r = event_of<BrainEvent::NetStreamEof>(env);
    else if (kind == "net-presence-event") r = on_presence(env);
    else if (kind == "error") r = event_of<BrainEvent::Error>(env);
    else return BrainEvent{BrainEvent::Unknown{std::move(received).value()}};

    // A decode or gap error ends only this call. A gap leaves the cursor as it was, so the caller
    // can go on with the next envelope.
    if (!r) return err(std::move(r).error());
    if (r.value()) return std::move(*r.value());
    // Numbered below what is expected: already seen, read on.
  }
}

// The gap check runs before Base64 decoding, so a chunk with bad data still advances the cursor.
// With next at 7, seq 7 with bad Base64 fails, but seq 8 is then accepted.
IoResult<std::optional<BrainEvent>> BrainClient::on_output(const frame::Envelope& env) {
  auto ev = decode<msg::OutputEvent>(env);
  if (!ev) return err(std::move(ev).error());
  // With no per-session entries, one cursor covers output from every session: after seq 5 of
  // session 1, seq 6 of session 9 is next in line.
  if (session_seq_.empty()) {
    if (output_seq_.below(ev->seq)) return std::optional<BrainEvent>();
    if (ev->seq != output_seq_.next) {
      return err(invalid_data(gap_text("output", ev->seq, output_seq_.next)));
    }
    output_seq_.take(ev->seq);
  } else {
    // Numbered per session: a session's first output sets its numbering.
    auto it = session_seq_.try_emplace(ev->session_id, SeqCursor{ev->seq, false}).first;
    if (it->second.below(ev->seq)) return std::optional<BrainEvent>();
    if (ev->seq != it->second.next) {
      return err(invalid_data(gap_text("output", ev->seq, it->second.next)));
    }
    it->second.take(ev->seq);
  }
  auto data = decode_data(ev->data_b64);
  if (!data) return err(std::move(data).error());
  return std::optional<BrainEvent>(
      BrainEvent{BrainEvent::Output{ev->session_id, ev->seq, std::move(data).value()}});
}

IoResult<std::optional<BrainEvent>> BrainClient::on_stream_data(const frame::Envelope& env) {
  auto ev = decode<msg::NetStreamData>(env);
  if (!ev) return err(std::move(ev).error());
  // The first data of a stream seeds its cursor at its own seq, so any starting number is
  // accepted. For example, stream 4 starts at 10; seq 9 is then skipped, and 12 is expected after
  // 11.
  SeqCursor& want = stream_seq_.try_emplace(ev->stream_id, SeqCursor{ev->seq, false}).first->second;
  if (want.below(ev->seq)) return std::optional<BrainEvent>();
  if (ev->seq != want.next) {
    return err(
        invalid_data(gap_text("stream " + std::to_string(ev->stream_id), ev->seq, want.next)));
  }
  want.take(ev->seq);
  auto data = decode_data(ev->data_b64);
  if (!data) return err(std::move(data).error());
  return std::optional<BrainEvent>(
      BrainEvent{BrainEvent::NetStreamData{ev->stream_id, ev->seq, std::move(data).value()}});
}

IoResult<std::optional<BrainEvent>> BrainClient::on_presence(const frame::Envelope& env) {
  auto ev = decode<msg::NetPresenceEvent>(env);
  if (!ev) return err(std::move(ev).error());
  // The first presence event sets the starting number in the same way.
  if (!presence_seq_) presence_seq_ = SeqCursor{ev->seq, false};
  if (presence_seq_->below(ev->seq)) return std::optional<BrainEvent>();
  if (ev->seq != presence_seq_->next) {
    return err(invalid_data(gap_text("presence", ev->seq, presence_seq_->next)));
  }
  presence_seq_->take(ev->seq);
  return std::optional<BrainEvent>(BrainEvent{std::move(ev).value()});
}

IoResult<void> BrainClient::use_reader_thread() {
  // A second call keeps the running thread and channel.
  if (channel_) return {};
  // The thread reads from its own handle while stream_ goes on writing on this one.
  auto read_side = stream_.try_clone();
  if (!read_side) return err(std::move(read_side).error());
  auto channel = std::make_shared<BrainChannel>();
  try {
    // The thread gets its own shared_ptr copy, so the channel lives until both sides let go. Being
    // detached, the thread ends on its own after close_sender.
    std::thread(run_reader, std::move(read_side).value(), channel).detach();
  } catch (const std::system_error& e) {
    // std::thread reports a failure to start by throwing system_error.
    return err(IoError(IoKind::kOther, std::string("start brain IPC reader thread: ") + e.what()));
  }
  // Set only after the thread has started, so a failure leaves the client in direct mode.
  channel_ = std::move(channel);
  return {};
}

}  // namespace qor::brain
