// Many large frames of tiny JSON values sent at once to the real daemon
// (`qor daemon run` in a home folder of its own), while a well-behaved client
// writes and takes drives. Each big frame is a drive_write whose payload is
// [0,0,0,...]: the daemon reads it whole before it can refuse it, once its
// share of the frame budget comes. One that waits longer for its share than
// the daemon's share-wait bound is cut there instead, its first part read.
// Either way the daemon ends the connection unanswered; what fails is a
// connection it leaves open.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client/seedmap_client.h"
#include "common/io_error.h"
#include "daemon.h"
#include "good_client.h"
#include "load.h"
#include "platform/local_socket.h"
#include "testutil/wait.h"
#include "wire/frame.h"
#include "wire/raw_wire_testutil.h"
#include "wire/service.h"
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

// How the daemon ended one big frame's connection.
enum class End {
  kRefused,     // read whole, then closed unanswered
  kCutWaiting,  // closed with nothing more read for longer than a frame may stall:
                // it waited for its share until the share-wait bound
  kCutReading,  // closed while the body came
  kLeftOpen,    // neither read nor closed within kEndWithin
  kNotSent,     // no connection or hello, or an answer came
};

// Far above the daemon's own bounds on a frame (its share-wait bound and the
// deadline of a 16 MiB body), so that a connection still open at this point
// was left open.
constexpr std::chrono::seconds kEndWithin{120};
// The frame goes out in pieces, so that the sender sees when the daemon
// stopped reading.
constexpr size_t kPiece = 64 * 1024;

struct Outcome {
  End end = End::kNotSent;
  double quiet_seconds = 0;  // from the last piece written to the close
};

// Sends one big frame after the hello and waits (bounded) for the daemon
// to end the connection; how it did.
Outcome send_big(const std::string& name, const std::string& frame) {
  using Clock = std::chrono::steady_clock;
  Outcome out;
  auto stream = platform::connect_local(name);
  if (!stream) return out;
  platform::LocalStream s = std::move(stream).value();
  if (!transport::send_hello(s, frame::Role::Brain)) return out;
  auto last_piece = Clock::now();
  for (size_t at = 0; at < frame.size(); at += kPiece) {
    auto w = s.write_all(frame.data() + at, std::min(kPiece, frame.size() - at), kEndWithin);
    if (!w) {
      const auto now = Clock::now();
      out.quiet_seconds = std::chrono::duration<double>(now - last_piece).count();
      if (w.error().kind == IoKind::kTimedOut) {
        out.end = End::kLeftOpen;
      } else {
        out.end = now - last_piece >= service::kStallBound ? End::kCutWaiting : End::kCutReading;
      }
      return out;
    }
    last_piece = Clock::now();
  }
  char byte;
  auto r = s.read_some_within(&byte, 1, kEndWithin);
  if (r.ok()) {
    out.end = r.value() == 0 ? End::kRefused : End::kNotSent;
  } else {
    // Reset: the daemon closed with bytes of the frame still unread.
    out.end = r.error().kind == IoKind::kTimedOut ? End::kLeftOpen : End::kCutReading;
  }
  return out;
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
  std::vector<Outcome> outcomes(static_cast<size_t>(connections));
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (Outcome& out : outcomes) {
    senders.emplace_back([&] { out = send_big(drive, frame); });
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

  auto count = [&](End end) {
    return static_cast<long>(std::count_if(outcomes.begin(), outcomes.end(),
                                           [&](const Outcome& out) { return out.end == end; }));
  };
  double quiet_min = 0;
  double quiet_max = 0;
  for (const Outcome& out : outcomes) {
    if (out.end != End::kCutWaiting) continue;
    quiet_min = quiet_max == 0 ? out.quiet_seconds : std::min(quiet_min, out.quiet_seconds);
    quiet_max = std::max(quiet_max, out.quiet_seconds);
  }
  const long left_open = count(End::kLeftOpen);
  const long not_sent = count(End::kNotSent);
  std::printf("big frames: %d connections x %u bytes of tiny values, %.1f s\n", connections,
              frame::MAX_FRAME_BYTES, seconds);
  std::printf(
      "ended by the daemon: %ld read whole and refused, %ld cut at the share-wait bound "
      "(%.1f to %.1f s without a read), %ld cut while their bodies came; %ld left open, "
      "%ld not sent or answered\n",
      count(End::kRefused), count(End::kCutWaiting), quiet_min, quiet_max, count(End::kCutReading),
      left_open, not_sent);
  std::printf("daemon resident: %lld KiB before, peak %lld KiB (%.1f MiB), %lld KiB after\n",
              static_cast<long long>(base_kib), static_cast<long long>(peak_kib),
              static_cast<double>(peak_kib) / 1024, static_cast<long long>(after_kib));
  std::printf("well-behaved client: %llu answers (%llu while the big frames came), %llu wrong\n",
              static_cast<unsigned long long>(good.answers()),
              static_cast<unsigned long long>(during),
              static_cast<unsigned long long>(good.wrong()));
  Verdict verdict;
  verdict.fail_if(!up, "the daemon is not alive and answering afterwards");
  verdict.fail_if(left_open != 0, "a big frame's connection was left open by the daemon");
  verdict.fail_if(not_sent != 0, "a big frame could not be sent, or was answered");
  verdict.fail_if(peak_kib < 0 || peak_kib >= kPeakLimitKib,
                  "the daemon's peak resident memory reached 1 GiB");
  verdict.fail_if(good.wrong() != 0, "the well-behaved client got wrong answers");
  verdict.fail_if(good.answers() < until, "the well-behaved client was not answered");
  return verdict.status();
}

}  // namespace qor::load
