// Helpers for the daemon's socket tests: unique socket names and raw frames.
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

// Reads until end of stream or an error; what arrived.
std::string read_to_end(platform::LocalStream& s);

// Writes raw bytes; fails the test on error.
void send_raw(platform::LocalStream& s, const std::string& bytes);

}  // namespace qor::testutil

#endif  // QOR_DAEMON_WIRE_TESTUTIL_H_
