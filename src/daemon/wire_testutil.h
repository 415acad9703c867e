// Helpers for the daemon's socket tests: unique socket names, raw frames,
// and waiting for a service to listen.
#ifndef QOR_DAEMON_WIRE_TESTUTIL_H_
#define QOR_DAEMON_WIRE_TESTUTIL_H_

#include <cstdint>
#include <string>

#include "platform/local_socket.h"

namespace qor::testutil {

// A socket name no other test process uses.
std::string unique_socket_name(const std::string& what);

// `body` with its 4-byte big-endian length in front.
std::string framed(const std::string& body);
// A 4-byte big-endian length alone.
std::string length_prefix(uint32_t n);

// The framed envelope `kind` with `payload` given as JSON text, protocol
// version 1, as a client writes it.
std::string framed_envelope(const std::string& kind, const std::string& payload);
// The framed hello of a Brain, the first thing every client sends.
std::string hello_frame();

// Whether `name` accepts connections within about two seconds.
bool wait_for_listener(const std::string& name);

// Reads until end of stream or an error; what arrived.
std::string read_to_end(platform::LocalStream& s);
// Reads exactly `n` bytes (fewer if the stream ends first).
std::string read_n(platform::LocalStream& s, size_t n);

// Writes raw bytes; fails the test on error.
void send_raw(platform::LocalStream& s, const std::string& bytes);

}  // namespace qor::testutil

#endif  // QOR_DAEMON_WIRE_TESTUTIL_H_
