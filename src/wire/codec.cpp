#include "wire/codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/deadline.h"

namespace qor::codec {
namespace {

// Bytes asked of the stream at once while a body arrives: the buffer is at
// most this much ahead of the data actually received.
constexpr size_t kReadChunk = 64 * 1024;
// What a FrameReader asks for at least: a round of small frames in one read.
constexpr size_t kReadAhead = 4 * 1024;
// How often a waiting connection of a service with a cap looks whether the
// service is full, or no longer is.
constexpr std::chrono::milliseconds kCrowdedStep{100};
// A FrameReader buffer above this size is released once it is empty.
constexpr size_t kKeepBytes = kReadChunk + kReadAhead;
static_assert(kUncountedBytes == kKeepBytes);
static_assert(kReadAhead + kLengthBytes <= kReadBeforeAdmit);

IoError frame_too_large(uint64_t n) {
  return IoError(IoKind::kInvalidData, "frame too large: " + std::to_string(n) + " bytes");
}

IoError early_end() { return IoError(IoKind::kUnexpectedEof, "failed to fill whole buffer"); }

IoError timed_out(std::string what) { return IoError(IoKind::kTimedOut, std::move(what)); }

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Reads exactly `n` bytes into `out` (appended), growing it as data comes;
// when `deadline` is given, each read waits only until then.
IoResult<void> read_exact(platform::LocalStream& stream, size_t n, std::string& out,
                          const Deadline& deadline) {
  const size_t start = out.size();
  size_t got = 0;
  while (got < n) {
    const size_t want = std::min(n - got, kReadChunk);
    out.resize(start + got + want);
    char* at = out.data() + start + got;
    auto r = deadline ? stream.read_some_within(at, want, time_left(*deadline))
                      : stream.read_some(at, want);
    if (!r) return err(std::move(r).error());
    if (r.value() == 0) return err(early_end());
    got += r.value();
    out.resize(start + got);
  }
  return {};
}

uint32_t length_of(const char* header) {
  const auto* b = reinterpret_cast<const unsigned char*>(header);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

IoResult<frame::Envelope> FrameReader::read_envelope() {
  in_flight_ = arrival::InFlight();  // the last request has been applied
  const auto now = Clock::now();
  progress_ = Progress{};
  progress_.idle_since = now;
  // A frame read ahead began when the last one was done with; any other
  // when its first byte comes (fill).
  progress_.frame_start = now;
  phase_ = holds_unread() ? Phase::kFirstPart : Phase::kBetweenRequests;
  if (auto r = fill(kLengthBytes); !r) return err(std::move(r).error());
  const uint32_t n = length_of(buf_.data() + begin_);
  if (n > frame::MAX_FRAME_BYTES) return err(frame_too_large(n));
  if (bounds_.admit && !bounds_.admit(n)) {
    return err(IoError(IoKind::kInvalidData,
                       "frame refused: no room for " + std::to_string(n) + " bytes"));
  }
  begin_ += kLengthBytes;
  if (requests_) in_flight_ = arrival::arrive();
  // The share covers the body while the rest of it arrives and while it is
  // decoded. Its first part comes without one, into the buffer that every
  // connection keeps anyway: a client that announces much and sends little
  // holds no share.
  FrameBudget::Share share;
  if (budget_ != nullptr && n > kUncountedBytes) {
    progress_.due_bytes = kUncountedBytes;
    if (auto r = fill(kUncountedBytes); !r) return err(std::move(r).error());
    phase_ = Phase::kShareWait;
    progress_.lined_up = Clock::now();
    auto taken = take_share(n);
    if (!taken) return err(std::move(taken).error());
    share = std::move(taken).value();
    phase_ = Phase::kBody;
    progress_.granted = Clock::now();
    progress_.frame_start +=
        progress_.granted - progress_.lined_up;  // the wait is not the client's
    granted_bytes_ = end_ - begin_;
  }
  progress_.due_bytes = n;
  if (auto r = fill(n); !r) return err(std::move(r).error());
  const std::string_view body = std::string_view(buf_).substr(begin_, n);
  auto envelope = requests_ ? decode_request(body, shapes_) : decode_body(body);
  begin_ += n;
  if (begin_ == end_) {
    begin_ = end_ = 0;
    if (buf_.size() > kKeepBytes) std::string().swap(buf_);
  } else if (buf_.size() > kKeepBytes && end_ - begin_ <= kKeepBytes) {
    // Only what was read ahead stays, in a buffer of its own size.
    std::string kept(buf_, begin_, end_ - begin_);
    buf_.swap(kept);
    begin_ = 0;
    end_ = buf_.size();
  }
  return envelope;
}

std::optional<Limit> FrameReader::served(bool answered) {
  phase_ = Phase::kServed;
  progress_ = Progress{};
  progress_.idle_since = Clock::now();
  progress_.answered = answered;
  const bool crowded = bounds_.crowded != nullptr && bounds_.crowded->load();
  if (!crowded || holds_unread() || !ends_at_cap(phase_)) return std::nullopt;
  return limit();
}

Limit FrameReader::limit() const {
  const bool crowded = bounds_.crowded != nullptr && bounds_.crowded->load();
  return limit_of(phase_, progress_, bounds_, crowded);
}

std::chrono::milliseconds FrameReader::wait_within(const Limit& bound) const {
  const auto left = time_left(bound.at);
  // A service with a cap may reach it meanwhile: the bounds then change.
  return bounds_.crowded != nullptr ? std::min(left, kCrowdedStep) : left;
}

IoResult<FrameBudget::Share> FrameReader::take_share(size_t n) {
  FrameBudget::Place place = budget_->line_up(n);
  // The limit with the line as it is now; where its share stands is asked
  // only at the cap, where it matters.
  auto look = [&] {
    const bool crowded = bounds_.crowded != nullptr && bounds_.crowded->load();
    progress_.share_within_a_round = crowded && budget_->within_a_round(place);
    return limit_of(phase_, progress_, bounds_, crowded);
  };
  for (;;) {
    if (auto share = budget_->take_within(place, wait_within(look()))) return std::move(*share);
    const Limit bound = look();
    if (Clock::now() >= bound.at) return err(timed_out(bound.reason(progress_, bounds_)));
  }
}

IoResult<void> FrameReader::fill(size_t n) {
  while (end_ - begin_ < n) {
    if (begin_ > 0) {  // the unread bytes move to the front
      std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(begin_),
                buf_.begin() + static_cast<std::ptrdiff_t>(end_), buf_.begin());
      end_ -= begin_;
      begin_ = 0;
    }
    const size_t want = std::max(std::min(n - end_, kReadChunk), kReadAhead);
    if (buf_.size() < end_ + want) {
      // Grows by doubling as usual, but never past what this frame needs.
      const size_t need = end_ + want;
      if (buf_.capacity() < need) {
        buf_.reserve(std::min(std::max(need, 2 * buf_.capacity()), std::max(need, n)));
      }
      buf_.resize(need);
    }
    auto r = read_some(buf_.data() + end_, want);
    if (!r) return err(std::move(r).error());
    if (r.value() == 0) return err(early_end());
    end_ += r.value();
    if (phase_ == Phase::kBetweenRequests) {  // the frame begins
      phase_ = Phase::kFirstPart;
      progress_.frame_start = Clock::now();
    }
  }
  return {};
}

IoResult<size_t> FrameReader::read_some(char* at, size_t n) {
  if (!requests_) return stream_.read_some(at, n);
  progress_.last_bytes = Clock::now();
  if (phase_ == Phase::kBody) progress_.since_grant = end_ - begin_ - granted_bytes_;
  for (;;) {
    auto r = stream_.read_some_within(at, n, wait_within(limit()));
    if (r || r.error().kind != IoKind::kTimedOut) return r;
    const Limit bound = limit();
    if (Clock::now() >= bound.at) return err(timed_out(bound.reason(progress_, bounds_)));
  }
}

namespace {

IoResult<frame::Envelope> read_one(platform::LocalStream& stream, const Deadline& deadline) {
  std::string header;
  if (auto r = read_exact(stream, 4, header, deadline); !r) return err(std::move(r).error());
  const uint32_t n = length_of(header.data());
  if (n > frame::MAX_FRAME_BYTES) return err(frame_too_large(n));

  std::string body;
  if (auto r = read_exact(stream, n, body, deadline); !r) return err(std::move(r).error());
  return decode_body(body);
}

}  // namespace

IoResult<frame::Envelope> read_envelope(platform::LocalStream& stream) {
  return read_one(stream, std::nullopt);
}

IoResult<frame::Envelope> read_envelope(platform::LocalStream& stream,
                                        std::chrono::milliseconds within) {
  return read_one(stream, std::chrono::steady_clock::now() + within);
}

IoResult<frame::Envelope> decode_body(std::string_view body) {
  auto value = parse_json(body, RepeatedKeys::kRejectTopLevel);
  if (!value) return err(IoError(IoKind::kInvalidData, std::move(value).error()));
  auto envelope = frame::Envelope::from_json(std::move(value).value());
  if (!envelope) return err(IoError(IoKind::kInvalidData, std::move(envelope).error()));
  return std::move(envelope).value();
}

IoResult<void> write_envelope(platform::LocalStream& sink, const frame::Envelope& envelope) {
  auto frame = encode_frame(envelope);
  if (!frame) return err(std::move(frame).error());
  return sink.write_all(frame->data(), frame->size());
}

IoResult<std::string> encode_frame(const frame::Envelope& envelope) {
  // The body is written after the room kept for its length, so that the
  // frame leaves in one write and the body is not copied again.
  std::string frame(kLengthBytes, '\0');
  try {
    envelope.append_json(frame);
  } catch (const Json::exception& e) {
    return err(IoError(IoKind::kInvalidData, e.what()));
  }
  return seal_frame(std::move(frame));
}

IoResult<std::string> seal_frame(std::string frame) {
  const size_t body_size = frame.size() - kLengthBytes;
  if (body_size > frame::MAX_FRAME_BYTES) return err(frame_too_large(body_size));

  const auto n = static_cast<uint32_t>(body_size);
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
  return frame;
}

}  // namespace qor::codec
