// Connections to the daemon's sockets: binding and dialing a socket name,
// and the one-way hello that opens every connection. The dialer sends its
// hello and goes straight on to its first request; the acceptor checks the
// hello before it reads any request and answers nothing to it.
//
// No locks, no threads; errors are I/O errors.
#ifndef QOR_WIRE_TRANSPORT_H_
#define QOR_WIRE_TRANSPORT_H_

#include <chrono>
#include <string>

#include "common/io_error.h"
#include "platform/local_socket.h"
#include "wire/codec.h"
#include "wire/frame.h"

namespace qor::transport {

// A listener on `name`; fails when another live listener holds it.
IoResult<platform::LocalListener> bind(const std::string& name);

// A stream to the listener on `name`; not found when nobody listens, timed
// out when the listener took no connection within `within`.
IoResult<platform::LocalStream> connect(
    const std::string& name, std::chrono::milliseconds within = platform::kConnectWithin);

// The dialer's side: one "hello" envelope carrying Hello::make(role).
IoResult<void> send_hello(platform::LocalStream& stream, frame::Role role);

// The acceptor's side: reads one envelope and checks that it is a hello of
// a supported version from `expected`. Refusals are invalid data with the
// texts "expected hello frame, got kind \"ping\"", the JSON reader's message,
// or the HandshakeError's text.
IoResult<frame::Hello> read_hello(platform::LocalStream& stream, frame::Role expected);
// The same through a connection's frame reader (a server's, which reads on
// with it).
IoResult<frame::Hello> read_hello(codec::FrameReader& reader, frame::Role expected);

// How every client of the system dials a service: connect (within
// `within`), then the hello with role Brain. If the hello cannot be written
// the stream is closed and the write error returned, naming the socket.
IoResult<platform::LocalStream> dial(const std::string& name,
                                     std::chrono::milliseconds within = platform::kConnectWithin);

// A one-way request that failed, and how far it got.
struct OneWayError : IoError {
  // Written whole, but the service did not confirm it (it did not close the
  // connection within the bound): it may still act on it. False: no service
  // will act on it, because it was not written whole, the service closed
  // the connection before reading it all (the broken pipe kind), or it
  // refused it (below), so sending it again applies it once.
  //
  // When it is sent again it is applied twice only if the service took it
  // and then stopped before its client's close: a service that closes
  // after a one-way request first says taken (platform::kTakenByte), which
  // a client reads whatever its close found, and a POSIX socket tells a
  // close after reading it all from one before. Only a Windows daemon that
  // stops in that moment leaves the pipe broken with no verdict.
  bool sent = false;
  // The service read it and refused it (platform::kRefusedByte, the
  // connection-refused kind).
  bool refused = false;
};
using OneWayResult = Result<void, OneWayError>;

// Dials `name`, writes `request` and closes the connection. The close is the
// confirmation: it waits, at most platform::kOneWayCloseWithin, until the
// service has read the request and closed its end (which a service does
// once it handled the request and read the end of the stream), costing no
// round trip more than a close. Errors name the socket and the cause.
OneWayResult send_one_way(const std::string& name, const frame::Envelope& request);

// How long a client waits for the daemon's answer: generous, for a loaded
// machine; a daemon that accepts and then never answers (stopped, hung)
// must not keep a command waiting for ever.
inline constexpr std::chrono::milliseconds kAnswerWithin{20000};

// Dials `name`, writes `request` and reads exactly one envelope back. When
// the answer has not come within `answer_within` the call fails with the
// timed-out kind and a message naming the socket. The connection is closed
// as soon as the answer is read or refused, without the one-way close wait:
// the answer is the confirmation.
IoResult<frame::Envelope> call(const std::string& name, const frame::Envelope& request,
                               std::chrono::milliseconds answer_within = kAnswerWithin);

}  // namespace qor::transport

#endif  // QOR_WIRE_TRANSPORT_H_
