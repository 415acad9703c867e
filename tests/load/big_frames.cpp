// Many large frames of tiny JSON values sent at once to the real daemon
// (`qor daemon run` in a home folder of its own), while a well-behaved client
// writes and takes drives. Each big frame is a drive_write whose payload is
// [0,0,0,...]: the daemon reads it whole before it can refuse it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client/seedmap_client.h"
#include "daemon.h"
#include "good_client.h"
#include "load.h"
#include "platform/local_socket.h"
#include "testutil/wait.h"
#include "wire/frame.h"
#include "wire/raw_wire_testutil.h"
#include "wire/transport.h"

namespace qor::load {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kPeakLimitKib = 1024 * 1024;  // 1 GiB

// One whole frame (length and body) of exactly MAX_FRAME_BYTES body bytes.
std::string tiny_values_frame() {
  const std::string head = R"({"protocol_version":1,"kind":"drive_write","payload":[)";
  std::string body = head;
  body.reserve(frame::MAX_FRAME_BYTES);
  // "0" then ",0" pairs; a space makes up an odd remainder.
  const size_t room = frame::MAX_FRAME_BYTES - head.size() - 2;  // "]}"
  if (room % 2 == 0) body += ' ';
  body += '0';
  while (body.size() + 2 <= frame::MAX_FRAME_BYTES - 2) body += ",0";
  body += "]}";
  return testutil::length_prefix(static_cast<uint32_t>(body.size())) + body;
}

// Sends one big frame after the hello, then waits (bounded) for the daemon
// to end the connection, which it does once it has refused the payload.
bool send_big(const std::string& name, const std::string& frame) {
  auto stream = platform::connect_local(name);
  if (!stream) return false;
  platform::LocalStream s = std::move(stream).value();
  if (!transport::send_hello(s, frame::Role::Brain)) return false;
  if (!s.write_all(frame.data(), frame.size())) return false;
  char byte;
  auto r = s.read_some_within(&byte, 1, 120s);
  return r.ok() && r.value() == 0;
}

}  // namespace

int run_big_frames(const std::string& qor_exe, int connections) {
  auto daemon = Daemon::start(qor_exe);
  if (!daemon) return 1;
  const std::string& drive = daemon->drive();
  const std::string& seed = daemon->seed();
  const int64_t base_kib = daemon->status("VmRSS");

  GoodClient good(drive);
  std::atomic<bool> stop{false};
  std::thread client([&] {
    while (!stop) good.round();
  });

  const std::string frame = tiny_values_frame();
  std::atomic<int> refused{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (int i = 0; i < connections; ++i) {
    senders.emplace_back([&] { refused += send_big(drive, frame) ? 1 : 0; });
  }
  const uint64_t during_before = good.answers();
  for (std::thread& t : senders) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const uint64_t during = good.answers() - during_before;
  // The drive hub still answers once they are gone.
  const uint64_t until = good.answers() + 200;
  (void)testutil::eventually([&] { return good.answers() >= until || !daemon->alive(); }, 30s, 1ms);
  stop = true;
  client.join();

  const bool up = daemon->alive() && seedmap::ping(seed).ok();
  const int64_t peak_kib = daemon->status("VmHWM");
  const int64_t after_kib = daemon->status("VmRSS");
  daemon.reset();

  std::printf(
      "big frames: %d connections x %u bytes of tiny values, %d refused and closed, "
      "%.1f s\n",
      connections, frame::MAX_FRAME_BYTES, refused.load(), seconds);
  std::printf("daemon resident: %lld KiB before, peak %lld KiB (%.1f MiB), %lld KiB after\n",
              static_cast<long long>(base_kib), static_cast<long long>(peak_kib),
              static_cast<double>(peak_kib) / 1024, static_cast<long long>(after_kib));
  std::printf("well-behaved client: %llu answers (%llu while the big frames came), %llu wrong\n",
              static_cast<unsigned long long>(good.answers()),
              static_cast<unsigned long long>(during),
              static_cast<unsigned long long>(good.wrong()));
  Verdict verdict;
  verdict.fail_if(!up, "the daemon is not alive and answering afterwards");
  verdict.fail_if(refused != connections, "a big frame's connection was not ended by the daemon");
  verdict.fail_if(peak_kib < 0 || peak_kib >= kPeakLimitKib,
                  "the daemon's peak resident memory reached 1 GiB");
  verdict.fail_if(good.wrong() != 0, "the well-behaved client got wrong answers");
  verdict.fail_if(good.answers() < until, "the well-behaved client was not answered");
  return verdict.status();
}

}  // namespace qor::load
