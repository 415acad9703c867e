// Helpers for tests on local sockets: names of their own, and raw reads and
// writes on a stream.
#ifndef QOR_TESTUTIL_SOCKET_H_
#define QOR_TESTUTIL_SOCKET_H_

#include <chrono>
#include <cstddef>
#include <optional>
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

// Waits, at most `within`, until the peer of `s` has written or closed,
// looking without reading: what was there then (its first byte in `*first`),
// or nothing when the wait ran out or the look failed.
std::optional<platform::LocalStream::Peeked> await_peer(platform::LocalStream& s, char* first,
                                                        std::chrono::milliseconds within);

// Stops reading from `s` while it can still write: the peer's next write
// fails. POSIX only (shutdown of the read side); a named pipe cannot, and
// there it fails the test.
void stop_reading(platform::LocalStream& s);

// Why no client of another user can be run here, or nothing when one can:
// on POSIX root runs it as uid 65534; Wine runs every program as its one
// user.
std::optional<std::string> no_other_user();

// Connects to the socket `name` as another user, sends `bytes` and tells
// whether the server closed the connection without writing anything back.
// Only when no_other_user() is empty.
bool other_user_is_closed_unread(const std::string& name, const std::string& bytes);

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_SOCKET_H_
