// Helpers for the daemon's socket tests: raw frames, and waiting for a
// service to listen; with the socket helpers of testutil/socket.h.
#ifndef QOR_WIRE_RAW_WIRE_TESTUTIL_H_
#define QOR_WIRE_RAW_WIRE_TESTUTIL_H_

#include <cstdint>
#include <string>

#include "testutil/socket.h"

namespace qor::testutil {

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

}  // namespace qor::testutil

#endif  // QOR_WIRE_RAW_WIRE_TESTUTIL_H_
