/*
 * Socket test helpers over platform::LocalStream: unique names, raw reads and writes, and a wait
 * that polls for the peer.
 */
#include "testutil/socket.h"

#include <atomic>
#include <random>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testutil/wait.h"

namespace qor::testutil {

std::string unique_socket_name(const std::string& what) {
  static std::atomic<int> counter{0};
  // The pid, a per-process random salt and a counter make the name, such as
  // qor-test-srv-<pid>-<salt>-0. Two calls in one process get different counter values.
  static const unsigned salt = std::random_device{}();
  return "qor-test-" + what + "-" + std::to_string(platform::current_pid()) + "-" +
         std::to_string(salt) + "-" + std::to_string(counter++);
}

std::string read_to_end(platform::LocalStream& s) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = s.read_some(buf, sizeof buf);
    // A read of 0 bytes means end of stream. An error also ends the read, and the bytes already
    // read are kept.
    if (!n.ok() || n.value() == 0) return out;
    out.append(buf, n.value());
  }
}

std::string read_n(platform::LocalStream& s, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    auto r = s.read_some(out.data() + got, n - got);
    // Stops early on end of stream or an error, and out is then cut down to the bytes that
    // arrived.
    if (!r.ok() || r.value() == 0) break;
    got += r.value();
  }
  out.resize(got);
  return out;
}

std::optional<platform::LocalStream::Peeked> await_peer(platform::LocalStream& s, char* first,
                                                        std::chrono::milliseconds within) {
  std::optional<platform::LocalStream::Peeked> seen;
  eventually(
      [&] {
        auto p = s.peek(first, 1);
        seen = p.ok() ? std::optional(p.value()) : std::nullopt;
        // Done once the peer has written at least one byte or has closed. A failed peek counts as
        // not yet, so polling goes on.
        return seen && (seen->bytes > 0 || seen->ended);
      },
      within);
  // If the last peek saw no bytes and no close, the wait ran out, and that gives nullopt just as a
  // failed peek does.
  if (seen && seen->bytes == 0 && !seen->ended) return std::nullopt;
  return seen;
}

void send_raw(platform::LocalStream& s, const std::string& bytes) {
  auto r = s.write_all(bytes.data(), bytes.size());
  ASSERT_TRUE(r.ok()) << r.error().message;
}

}  // namespace qor::testutil
