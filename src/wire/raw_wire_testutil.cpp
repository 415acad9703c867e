/*
 * Builds raw wire bytes for socket tests: a body with its length in front, an envelope written as
 * JSON text and framed, and a wait that polls a listener until a connect succeeds.
 */
#include "wire/raw_wire_testutil.h"

#include <chrono>

#include "testutil/wait.h"
#include "wire/transport.h"

namespace qor::testutil {

// Most significant byte first: 258 gives the bytes 0, 0, 1, 2.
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
  return framed(R"({"protocol_version":1,"kind":")" + kind + R"(","payload":)" + payload + "}");
}

std::string hello_frame() {
  return framed_envelope("hello", R"({"protocol_version":1,"role":"brain"})");
}

bool wait_for_listener(const std::string& name) {
  // Tries a fresh connect every millisecond for up to two seconds.
  return eventually([&] { return transport::connect(name).ok(); }, std::chrono::seconds(2),
                    std::chrono::milliseconds(1));
}

}  // namespace qor::testutil
