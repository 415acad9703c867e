#include "daemon/wire_testutil.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/transport.h"

namespace qor::testutil {

std::string unique_socket_name(const std::string& what) {
  static std::atomic<int> counter{0};
  static const unsigned salt = std::random_device{}();
  return "qor-test-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(salt) + "-" +
         std::to_string(counter++);
}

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
  for (int i = 0; i < 2000; ++i) {
    if (transport::connect(name).ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string read_to_end(platform::LocalStream& s) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = s.read_some(buf, sizeof buf);
    if (!n.ok() || n.value() == 0) return out;
    out.append(buf, n.value());
  }
}

std::string read_n(platform::LocalStream& s, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    auto r = s.read_some(out.data() + got, n - got);
    if (!r.ok() || r.value() == 0) break;
    got += r.value();
  }
  out.resize(got);
  return out;
}

void send_raw(platform::LocalStream& s, const std::string& bytes) {
  auto r = s.write_all(bytes.data(), bytes.size());
  ASSERT_TRUE(r.ok()) << r.error().message;
}

}  // namespace qor::testutil
