/*
 * Builds raw length-prefixed frames for tests and waits until a named listener accepts
 * connections.
 */
#include "daemon/wire_testutil.h"

#include <chrono>
#include <thread>

#include "daemon/transport.h"

namespace qor::testutil {

// Four bytes, most significant first: 300 gives 00 00 01 2C.
std::string length_prefix(uint32_t n) {
  std::string out;
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  return out;
}

std::string framed(const std::string& body) {
  return length_prefix(static_cast<uint32_t>(body.size())) + body;
}

std::string framed_envelope(const std::string& kind, const std::string& payload) {
  // kind and payload are pasted in unchanged, so payload must already be JSON text and kind must
  // need no escaping.
  return framed(R"({"protocol_version":1,"kind":")" + kind + R"(","payload":)" + payload + "}");
}

std::string hello_frame() {
  return framed_envelope("hello", R"({"protocol_version":1,"role":"brain"})");
}

bool wait_for_listener(const std::string& name) {
  // Up to 2000 tries about a millisecond apart, returning at the first successful connect.
  for (int i = 0; i < 2000; ++i) {
    if (transport::connect(name).ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace qor::testutil
