// Framing of envelopes on a stream: a 4-byte big-endian body length, then
// the envelope as compact JSON. No state between calls; one thread per
// stream at a time; no locks.
//
// Errors are I/O errors: the stream's own (unexpected end of data when it
// ends early), or invalid data with the JSON reader's message or
// "frame too large: N bytes". After a read error callers close the stream.
#ifndef QOR_WIRE_CODEC_H_
#define QOR_WIRE_CODEC_H_

#include <string>
#include <string_view>

#include "common/io_error.h"
#include "platform/local_socket.h"
#include "wire/frame.h"

namespace qor::codec {

// Reads exactly one frame (blocking). A length above MAX_FRAME_BYTES is
// refused before anything more is read. The body buffer grows as its bytes
// arrive, never to the announced length up front. A repeated key in the
// envelope object is an error; inside the payload the last value wins.
IoResult<frame::Envelope> read_envelope(platform::LocalStream& stream);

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
