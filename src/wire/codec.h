// Framing of envelopes on a stream: a 4-byte big-endian body length, then
// the envelope as compact JSON. No state between calls; one thread per
// stream at a time; no locks.
//
// Errors are I/O errors: the stream's own (unexpected end of data when it
// ends early), or invalid data with the JSON reader's message or
// "frame too large: N bytes". After a read error callers close the stream.
#ifndef QOR_WIRE_CODEC_H_
#define QOR_WIRE_CODEC_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/io_error.h"
#include "platform/local_socket.h"
#include "wire/arrival.h"
#include "wire/frame.h"
#include "wire/frame_budget.h"
#include "wire/request.h"

namespace qor::codec {

// Reads exactly one frame (blocking). A length above MAX_FRAME_BYTES is
// refused before anything more is read. The body buffer grows as its bytes
// arrive, never to the announced length up front. A repeated key in the
// envelope object is an error; inside the payload the last value wins.
IoResult<frame::Envelope> read_envelope(platform::LocalStream& stream);
// The same, for a client awaiting an answer: when the whole frame has not
// come within `within`, it fails with the timed-out kind.
IoResult<frame::Envelope> read_envelope(platform::LocalStream& stream,
                                        std::chrono::milliseconds within);

// How long a daemon's connection may wait for its client, and for its share
// of the frame budget. Past a bound, FrameReader::read_envelope fails with
// the timed-out kind and the caller ends the connection (giving back its
// share of the budget). Each bound's reason is with the service's constant
// (wire/service.h).
struct ReadBounds {
  // Before the first byte of a frame: the connection is idle.
  std::chrono::milliseconds idle{0};
  // Once a frame has begun: the longest wait for its next bytes. Also the
  // floor of the frame's deadline: its first N body bytes must have come
  // within stall + N / min_bytes_per_second of its first byte, the wait for
  // its share not counted (0 bytes per second: no deadline but the stall).
  std::chrono::milliseconds stall{0};
  size_t min_bytes_per_second = 0;
  // The longest wait for a share of the budget.
  std::chrono::milliseconds share_wait{0};
  // Once its share is granted, how far a body may fall behind
  // min_bytes_per_second, counted from the grant: the first N bytes after
  // it must have come within share_slack + N / min_bytes_per_second (0: no
  // pace but the frame's deadline).
  std::chrono::milliseconds share_slack{0};
  // Set by a service with a cap on its connections, true while it is at
  // the cap: to make room for the clients waiting to be accepted, a
  // connection then leaves once it has been idle, or its frame (holding no
  // share: a share is bounded by its pace) has had no byte, for
  // `crowded_idle`, and once it has waited for a share for
  // `crowded_share_wait` unless it is first in line.
  const std::atomic<bool>* crowded = nullptr;
  std::chrono::milliseconds crowded_idle{0};
  std::chrono::milliseconds crowded_share_wait{0};
  // When set, asked with each frame's announced body length once its
  // length has been read, before the rest is (at most kReadBeforeAdmit
  // bytes of the frame, its length included, have left the stream): false
  // refuses the frame, read_envelope fails with it unread, and the
  // connection's end tells its client that the frame was not taken. Asked
  // on the reading thread, the hello's length included.
  std::function<bool(size_t body_bytes)> admit;
};

// What a FrameReader has read of a frame at most when it asks
// ReadBounds::admit: one read of its read-ahead and a length's leftover.
inline constexpr size_t kReadBeforeAdmit = 4 * 1024 + 4;

// Bodies this small are read without a share of a budget: every connection
// keeps a buffer of this size anyway.
inline constexpr size_t kUncountedBytes = 68 * 1024;

// Reads the frames of one connection through a buffer of its own, reused
// frame after frame: frames that arrive together (a hello and the first
// request, a write and a take) come in with one read of the stream. It reads
// ahead of the frame it returns, so it must be the stream's only reader from
// its first read on; what it read ahead is lost when it is destroyed.
// Results and errors are those of read_envelope, and the buffer obeys the
// same bound: never more than a read's worth ahead of the bytes received,
// whatever length a frame announces. It is released between frames once a
// large one has passed, so an idle connection holds little. One thread at a
// time; borrows the stream, which must outlive it.
//
// The daemon's connections read through the second constructor, within
// `bounds`; `budget` and `shapes` must outlive the reader. A body larger
// than kUncountedBytes lines up for its share of `budget` only once its
// first kUncountedBytes have come (so a client that announces much and
// sends little holds no share), and gives the share back once decoded.
// While it waits it reads nothing more; a client that went away meanwhile
// is seen when its turn comes. Bodies are decoded by decode_request with
// `shapes`. Each request arrives (wire/arrival.h) when its length has been
// read, and stays in flight until the next read_envelope call or the
// reader's end: the caller applies it in between.
class FrameReader {
 public:
  explicit FrameReader(platform::LocalStream& stream) : stream_(stream) {}
  FrameReader(platform::LocalStream& stream, FrameBudget& budget,
              std::span<const PayloadShape> shapes, const ReadBounds& bounds)
      : stream_(stream), budget_(&budget), shapes_(shapes), requests_(true), bounds_(bounds) {}
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  IoResult<frame::Envelope> read_envelope();
  // The arrival number of the request last returned; 0 for a client's
  // reader, whose frames do not arrive.
  arrival::Seq arrival() const { return in_flight_.seq(); }

 private:
  using Clock = std::chrono::steady_clock;

  // Reads until at least `n` unread bytes are buffered. With bounds, a
  // wait for a frame's first byte (`header` and none buffered) obeys the
  // idle bound, any other the stall bound and the frame's deadline.
  IoResult<void> fill(size_t n, bool header = false);
  // One read of at most `n` bytes into `at`, within the bounds.
  IoResult<size_t> read_some(char* at, size_t n, bool idle);
  // Sets the frame's deadline for its first `body_bytes` body bytes.
  void due_for(size_t body_bytes);
  // While a share is held: sets when the next byte is due, from the bytes
  // buffered so far.
  void pace();
  // Lines up and waits for the budget's share of a body of `n` bytes.
  IoResult<FrameBudget::Share> take_share(size_t n);

  platform::LocalStream& stream_;
  FrameBudget* budget_ = nullptr;
  std::span<const PayloadShape> shapes_;
  bool requests_ = false;  // decode with decode_request; the bounds apply
  ReadBounds bounds_;
  Clock::time_point idle_since_;   // when it began to wait for a frame
  Clock::time_point frame_start_;  // its first byte, moved on by the wait for a share
  Clock::time_point due_;          // the frame's deadline for the bytes awaited
  size_t due_bytes_ = 0;           // those body bytes
  // While the frame holds a share: when it was granted and the bytes of the
  // frame buffered then; the next byte is due by paced_due_.
  bool paced_ = false;
  Clock::time_point granted_;
  size_t granted_bytes_ = 0;
  Clock::time_point paced_due_;
  std::string buf_;  // storage; the unread bytes are [begin_, end_)
  size_t begin_ = 0;
  size_t end_ = 0;
  arrival::InFlight in_flight_;  // the request last read, until it is applied
};

// Writes exactly one frame. A body above MAX_FRAME_BYTES is refused with
// nothing written; a failed write may leave a partial frame behind.
IoResult<void> write_envelope(platform::LocalStream& sink, const frame::Envelope& envelope);

// The two halves without a stream. decode_body: one received body (the bytes
// after the length) as an envelope, invalid data when it does not read.
// encode_frame: the length and the body of one frame, as write_envelope
// sends them.
IoResult<frame::Envelope> decode_body(std::string_view body);
IoResult<std::string> encode_frame(const frame::Envelope& envelope);

// For a reply of a fixed shape whose body is written as text rather than
// built as a JSON value: `frame` holds kLengthBytes bytes of room, then the
// body. Fills in the length, or refuses a body above MAX_FRAME_BYTES as
// encode_frame does.
inline constexpr size_t kLengthBytes = 4;
IoResult<std::string> seal_frame(std::string frame);

}  // namespace qor::codec

#endif  // QOR_WIRE_CODEC_H_
