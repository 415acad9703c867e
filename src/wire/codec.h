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
#include "wire/phase.h"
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
// reader's end: the caller applies it in between. Every wait, for the
// client or for a share, ends at the bound of the phase the connection is
// in (wire/phase.h), which the reader asks and holds no rule of its own.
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
  // Whether bytes of the next frame came with the last one.
  bool holds_unread() const { return end_ > begin_; }
  // The request last returned was handled, with an answer or without. When
  // the connection ends here (at the service's cap, with nothing of the
  // next frame read ahead: the served phase of wire/phase.h) the bound by
  // which its client's close is awaited; else nothing, and it reads on.
  std::optional<Limit> served(bool answered);
  // The phase the reader is in; after a failed read_envelope, whether any
  // byte of a next frame had come (not kBetweenRequests).
  Phase phase() const { return phase_; }

 private:
  using Clock = std::chrono::steady_clock;

  // Reads until at least `n` unread bytes are buffered, each wait within
  // the bounds of the phase the reader is in.
  IoResult<void> fill(size_t n);
  // One read of at most `n` bytes into `at`, within the phase's bounds.
  IoResult<size_t> read_some(char* at, size_t n);
  // Lines up and waits for the budget's share of a body of `n` bytes.
  IoResult<FrameBudget::Share> take_share(size_t n);
  // The phase's bound on a wait now; the passing of its `at` ends the
  // connection, unless the service is no longer at its cap then.
  Limit limit() const;
  // How long one wait for the client or the budget may last: until the
  // bound, or a step when the service has a cap.
  std::chrono::milliseconds wait_within(const Limit& bound) const;

  platform::LocalStream& stream_;
  FrameBudget* budget_ = nullptr;
  std::span<const PayloadShape> shapes_;
  bool requests_ = false;  // decode with decode_request; the bounds apply
  ReadBounds bounds_;
  Phase phase_ = Phase::kBetweenRequests;
  Progress progress_;
  size_t granted_bytes_ = 0;  // of the frame, buffered when its share was granted
  std::string buf_;           // storage; the unread bytes are [begin_, end_)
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
