#include "wire/codec.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace qor::codec {
namespace {

// Bytes asked of the stream at once while a body arrives: the buffer is at
// most this much ahead of the data actually received.
constexpr size_t kReadChunk = 64 * 1024;

IoError frame_too_large(uint64_t n) {
  return IoError(IoKind::kInvalidData, "frame too large: " + std::to_string(n) + " bytes");
}

IoError early_end() { return IoError(IoKind::kUnexpectedEof, "failed to fill whole buffer"); }

// Reads exactly `n` bytes into `out` (appended), growing it as data comes.
IoResult<void> read_exact(platform::LocalStream& stream, size_t n, std::string& out) {
  const size_t start = out.size();
  size_t got = 0;
  while (got < n) {
    const size_t want = std::min(n - got, kReadChunk);
    out.resize(start + got + want);
    auto r = stream.read_some(out.data() + start + got, want);
    if (!r) return err(std::move(r).error());
    if (r.value() == 0) return err(early_end());
    got += r.value();
    out.resize(start + got);
  }
  return {};
}

}  // namespace

IoResult<frame::Envelope> read_envelope(platform::LocalStream& stream) {
  std::string header;
  if (auto r = read_exact(stream, 4, header); !r) return err(std::move(r).error());
  const auto* b = reinterpret_cast<const unsigned char*>(header.data());
  const uint32_t n = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  if (n > frame::MAX_FRAME_BYTES) return err(frame_too_large(n));

  std::string body;
  if (auto r = read_exact(stream, n, body); !r) return err(std::move(r).error());
  return decode_body(body);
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
