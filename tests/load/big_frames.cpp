// Many large frames of tiny JSON values sent at once to the real daemon
// (`qor daemon run` in a home folder of its own), while a well-behaved client
// writes and takes drives. Each big frame is a drive_write whose payload is
// [0,0,0,...]: the daemon reads it whole before it can refuse it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/seedmap_client.h"
#include "good_client.h"
#include "load.h"
#include "platform/local_socket.h"
#include "testutil/temp_dir.h"
#include "testutil/wait.h"
#include "wire/endpoint.h"
#include "wire/frame.h"
#include "wire/raw_wire_testutil.h"
#include "wire/transport.h"

extern char** environ;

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

// "VmHWM" (peak) or "VmRSS" of process `pid`, in KiB; -1 once it is gone.
int64_t memory_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string k;
    int64_t v = -1;
    fields >> k >> v;
    if (k == key + ":") return v;
  }
  return -1;
}

bool alive(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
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
  testutil::TempDir home("qor-load-home-");
  ::setenv("QOR_HOME", home.path().c_str(), 1);  // NOLINT(concurrency-mt-unsafe): before any thread
  const std::string drive = transport::drive_socket_name(home.path());
  const std::string seed = transport::seed_socket_name(home.path());

  pid_t pid = -1;
  std::vector<char*> argv{const_cast<char*>(qor_exe.c_str()), const_cast<char*>("daemon"),
                          const_cast<char*>("run"), nullptr};
  if (const int rc = ::posix_spawn(&pid, qor_exe.c_str(), nullptr, nullptr, argv.data(), environ);
      rc != 0) {
    std::printf("FAIL: cannot start %s: error %d\n", qor_exe.c_str(), rc);
    return 1;
  }
  if (!testutil::eventually([&] { return seedmap::ping(seed).ok(); }, 10s)) {
    std::printf("FAIL: the daemon did not answer a ping\n");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return 1;
  }
  const int64_t base_kib = memory_kib(pid, "VmRSS");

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
  (void)testutil::eventually([&] { return good.answers() >= until || !alive(pid); }, 30s, 1ms);
  stop = true;
  client.join();

  const bool up = alive(pid) && seedmap::ping(seed).ok();
  const int64_t peak_kib = memory_kib(pid, "VmHWM");
  const int64_t after_kib = memory_kib(pid, "VmRSS");
  (void)seedmap::send_stop(seed);
  if (!testutil::eventually([&] { return !alive(pid); }, 10s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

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
