// Helpers for tests on local sockets: names of their own, and raw reads and
// writes on a stream.
#ifndef QOR_TESTUTIL_SOCKET_H_
#define QOR_TESTUTIL_SOCKET_H_

#include <cstddef>
#include <string>

#include "platform/local_socket.h"

namespace qor::testutil {

// A socket name no other test process uses: socket names (abstract names,
// named pipes) are shared by every process on the machine.
std::string unique_socket_name(const std::string& what);

// Reads until end of stream or an error; what arrived.
std::string read_to_end(platform::LocalStream& s);
// Reads exactly `n` bytes (fewer if the stream ends first).
std::string read_n(platform::LocalStream& s, size_t n);

// Writes raw bytes; fails the test on error.
void send_raw(platform::LocalStream& s, const std::string& bytes);

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_SOCKET_H_
