#include "wire/transport.h"

#include <algorithm>
#include <utility>

#include "common/deadline.h"
#include "common/text.h"
#include "wire/codec.h"

namespace qor::transport {

IoResult<platform::LocalListener> bind(const std::string& name) {
  return platform::bind_local(name);
}

IoResult<platform::LocalStream> connect(const std::string& name, std::chrono::milliseconds within) {
  return platform::connect_local(name, within);
}

IoResult<void> send_hello(platform::LocalStream& stream, frame::Role role) {
  return codec::write_envelope(stream,
                               frame::Envelope::make("hello", to_json(frame::Hello::make(role))));
}

namespace {

// `error` with the socket named in front: the stream's own errors do not
// know it.
IoError on_socket(const std::string& name, IoError error) {
  error.message = "socket " + name + ": " + error.message;
  return error;
}

// The checks of a hello on the first envelope read.
IoResult<frame::Hello> check_hello(IoResult<frame::Envelope> envelope, frame::Role expected) {
  if (!envelope) return err(std::move(envelope).error());
  if (envelope->kind != "hello") {
    return err(IoError(IoKind::kInvalidData,
                       "expected hello frame, got kind " + debug_quote(envelope->kind)));
  }
  auto hello = frame::read_payload(envelope.value(), &from_json<frame::Hello>);
  if (!hello) return err(IoError(IoKind::kInvalidData, std::move(hello).error()));
  if (auto ok = hello->verify(expected); !ok) {
    return err(IoError(IoKind::kInvalidData, ok.error().text()));
  }
  return std::move(hello).value();
}

}  // namespace

IoResult<frame::Hello> read_hello(platform::LocalStream& stream, frame::Role expected) {
  return check_hello(codec::read_envelope(stream), expected);
}

IoResult<frame::Hello> read_hello(codec::FrameReader& reader, frame::Role expected) {
  return check_hello(reader.read_envelope(), expected);
}

IoResult<platform::LocalStream> dial(const std::string& name, std::chrono::milliseconds within) {
  auto stream = connect(name, within);
  if (!stream) return stream;
  if (auto sent = send_hello(stream.value(), frame::Role::Brain); !sent) {
    stream->abandon();  // a peer that does not read would not close either
    return err(on_socket(name, std::move(sent).error()));
  }
  return stream;
}

OneWayResult send_one_way(const std::string& name, const frame::Envelope& request) {
  // Encoded before the connection is made: a large frame takes a while, and
  // a daemon at its cap gives up on a connection that sends nothing.
  auto bytes = codec::encode_frame(request);
  if (!bytes) return err(OneWayError{on_socket(name, std::move(bytes).error()), false});
  auto stream = dial(name);
  if (!stream) return err(OneWayError{std::move(stream).error(), false});
  if (auto sent = stream->write_all(bytes->data(), bytes->size()); !sent) {
    stream->abandon();
    return err(OneWayError{on_socket(name, std::move(sent).error()), false});
  }
  if (auto closed = stream->finish_one_way(); !closed) {
    // A service that refused it, or closed without reading it all, did not
    // take it; any other failure of the close leaves that open.
    const bool refused = closed.error().kind == IoKind::kConnectionRefused;
    const bool sent = !refused && closed.error().kind != IoKind::kBrokenPipe;
    return err(OneWayError{on_socket(name, std::move(closed).error()), sent, refused});
  }
  return {};
}

IoResult<frame::Envelope> call(const std::string& name, const frame::Envelope& request,
                               std::chrono::milliseconds answer_within) {
  // A quick call (a liveness ping) must not wait longer to connect than
  // for its answer.
  auto bytes = codec::encode_frame(request);  // before connecting, as above
  if (!bytes) return err(on_socket(name, std::move(bytes).error()));
  auto stream = dial(name, std::min(platform::kConnectWithin, answer_within));
  if (!stream) return err(std::move(stream).error());
  if (auto sent = stream->write_all(bytes->data(), bytes->size()); !sent) {
    stream->abandon();
    return err(on_socket(name, std::move(sent).error()));
  }
  auto answer = codec::read_envelope(stream.value(), answer_within);
  // The answer, or its refusal, ends the call at once: an answer confirms
  // the request by itself, and a peer that sends none, or one we refuse,
  // would not confirm a close either.
  stream->abandon();
  if (!answer && answer.error().kind == IoKind::kTimedOut) {
    return err(IoError(IoKind::kTimedOut, "no answer on the socket " + name + " within " +
                                              duration_text(answer_within)));
  }
  if (!answer) return err(on_socket(name, std::move(answer).error()));
  return answer;
}

}  // namespace qor::transport
