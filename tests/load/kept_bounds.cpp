// What the real daemon keeps for its own user's clients, each on a fresh
// daemon: answers that are never read, seeds that are never taken, and
// frames for shells that no one polls. Each prints the daemon's peak
// resident memory and what the clients met, and fails when the peak reaches
// the line or a request refused for room was not seen refused (or one seen
// taken was lost).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client/drivehub_client.h"
#include "client/seedmap_client.h"
#include "daemon.h"
#include "load.h"
#include "platform/local_socket.h"
#include "store/seed.h"
#include "wire/codec.h"
#include "wire/frame.h"
#include "wire/raw_wire_testutil.h"
#include "wire/transport.h"

namespace qor::load {
namespace {

using namespace std::chrono_literals;

// The daemon's peak resident memory under what it keeps: its budgets (72
// MiB of frames read, 48 MiB of answers, 144 MiB of slots) and what the
// allocator keeps; a sanitizer's shadow and quarantine multiply it.
#ifdef QOR_LOAD_SANITIZED
constexpr int64_t kKeptPeakLimitMib = 2048;
#else
constexpr int64_t kKeptPeakLimitMib = 512;
#endif

void judge_daemon(Verdict& verdict, Daemon& daemon) {
  const int64_t peak_kib = daemon.status("VmHWM");
  std::printf("daemon: peak resident %lld KiB (%.1f MiB)\n", static_cast<long long>(peak_kib),
              static_cast<double>(peak_kib) / 1024);
  verdict.fail_if(!daemon.alive(), "the daemon is not alive afterwards");
  verdict.fail_if(peak_kib < 0 || peak_kib >= kKeptPeakLimitMib * 1024,
                  "the daemon's peak resident memory reached its line (512 MiB, 2 GiB with a "
                  "sanitizer)");
}

std::string kept_frame(size_t bytes, int n) {
  return std::string(bytes, static_cast<char>('a' + n % 26));
}

// Answers never read: each client writes a frame to a shell of its own and
// takes it on a connection that never reads, ten times; the daemon must
// not hold every answer. Then each held connection is read: its answer, or
// an end unanswered; a client's last frame was handed out or is still in
// its slot.
int run_kept_answers(Daemon& daemon, int clients, size_t bytes) {
  constexpr int kRounds = 10;
  struct Client {
    std::vector<platform::LocalStream> held;
    int written = 0;  // drives taken
    int last = -1;    // the round of the last one
  };
  std::vector<Client> cs(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const std::string shell = "answers-" + std::to_string(c);
      const std::string take = testutil::framed_envelope(
          "drive_take", R"({"owner":"kept","shell_id":")" + shell + R"(","token":"t"})");
      for (int r = 0; r < kRounds; ++r) {
        if (!drivehub::send_drive_write(daemon.drive(), "kept", shell, "t", kept_frame(bytes, r))) {
          continue;
        }
        ++cs[c].written;
        cs[c].last = r;
        auto s = transport::dial(daemon.drive());
        if (!s || !s->write_all(take.data(), take.size())) continue;
        cs[c].held.push_back(std::move(s).value());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  int written = 0;
  for (const Client& c : cs) written += c.written;
  int answered = 0;
  int with_frame = 0;
  int unanswered = 0;
  int wrong = 0;
  int found = 0;
  int lost = 0;
  std::vector<bool> handed_out(static_cast<size_t>(clients));
  for (int c = 0; c < clients; ++c) {
    if (cs[c].last < 0) continue;
    const std::string last = kept_frame(bytes, cs[c].last);
    // The last frame written is handed out by one of the takes (an earlier
    // one may have waited for its share meanwhile), or is still there.
    for (platform::LocalStream& s : cs[c].held) {
      auto got = codec::read_envelope(s, 30s);
      if (got && got->kind == "drive_result") {
        ++answered;
        auto f = got->payload.find("frame");
        with_frame += f != got->payload.end();
        if (f != got->payload.end() && f->is_string() && *f == last) handed_out[c] = true;
      } else if (!got && got.error().kind == IoKind::kUnexpectedEof) {
        ++unanswered;
      } else {
        ++wrong;
      }
      s.abandon();
    }
  }
  // Once every answer was read: the budget is free for these polls.
  for (int c = 0; c < clients; ++c) {
    if (cs[c].last < 0 || handed_out[c]) continue;
    const std::string last = kept_frame(bytes, cs[c].last);
    auto left =
        drivehub::send_drive_take(daemon.drive(), "kept", "answers-" + std::to_string(c), "t");
    ++(left && *left && **left == last ? found : lost);
  }
  std::printf(
      "kept-answers: %d clients x %d rounds of a %zu-byte drive (%d taken, %d refused) and a "
      "take never read: %d answered (%d with a frame), %d ended unanswered, %d neither; last "
      "frames not handed "
      "out: %d found in their slots, %d lost\n",
      clients, kRounds, bytes, written, clients * kRounds - written, answered, with_frame,
      unanswered, wrong, found, lost);
  Verdict verdict;
  verdict.fail_if(wrong > 0, "a take was neither answered nor ended unanswered");
  verdict.fail_if(lost > 0, "a client's last frame was neither handed out nor left in its slot");
  judge_daemon(verdict, daemon);
  return verdict.status();
}

// Seeds never taken: `count` seeds with a working folder of `bytes` under
// made-up parents (no such process), then `ordinary` ones with the longest
// working folder kept under more made-up parents (more than the map keeps),
// and one of this process. Every put is stored or refused, and what was stored comes back.
int run_kept_seeds(Daemon& daemon, int count, size_t bytes, int ordinary) {
  const auto put = [&](uint32_t pid, size_t cwd_bytes) {
    seed::Seed s{pid, "session-" + std::to_string(pid), std::string(cwd_bytes, 'c'),
                 "2026-12-16T00:00:00Z"};
    auto r = seedmap::send_seed_put(daemon.seed(), s);
    return r && r->seed && *r->seed == s;
  };
  constexpr uint32_t kMadeUp = 3'000'000'000u;  // above any pid: never alive
  int large_stored = 0;
  for (int i = 0; i < count; ++i) large_stored += put(kMadeUp + i, bytes);
  constexpr size_t kLongestCwd = 64 * 1024;
  std::atomic<int> ordinary_stored{0};
  std::vector<std::thread> putters;
  for (int t = 0; t < 4; ++t) {
    putters.emplace_back([&, t] {
      for (int i = t; i < ordinary; i += 4)
        ordinary_stored += put(kMadeUp + count + i, kLongestCwd);
    });
  }
  for (std::thread& p : putters) p.join();
  const auto self = static_cast<uint32_t>(::getpid());
  const bool own_stored = put(self, 100);
  auto back = seedmap::send_seed_take(daemon.seed(), self);
  const bool own_back = back && back->seed && back->seed->cwd == std::string(100, 'c');
  std::printf(
      "kept-seeds: %d seeds with a %zu-byte cwd under made-up parents: %d stored, %d refused; "
      "%d with a 64 KiB cwd under more made-up parents: %d stored; one of a live "
      "parent: %s, taken back: %s\n",
      count, bytes, large_stored, count - large_stored, ordinary, ordinary_stored.load(),
      own_stored ? "stored" : "refused", own_back ? "yes" : "no");
  Verdict verdict;
  verdict.fail_if(ordinary_stored != ordinary || !own_stored || !own_back,
                  "an ordinary seed was refused or not given back");
  judge_daemon(verdict, daemon);
  return verdict.status();
}

// Slots of made-up shells: `count` drives of `bytes` to shells no one polls,
// four writers at once. Each is taken or refused; a refused one is not in
// its slot, a taken one is, whole. Small drives still go in, and once some
// slots are taken back large ones do again.
int run_kept_slots(Daemon& daemon, int count, size_t bytes) {
  enum Outcome { kTaken, kRefused, kUnconfirmed };
  std::vector<Outcome> outcome(static_cast<size_t>(count));
  std::vector<std::thread> writers;
  constexpr int kWriters = 4;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = w; i < count; i += kWriters) {
        auto sent = drivehub::send_drive_write(
            daemon.drive(), "kept", "made-up-" + std::to_string(i), "t", kept_frame(bytes, i));
        outcome[i] = sent ? kTaken : sent.error().sent ? kUnconfirmed : kRefused;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  const int taken = static_cast<int>(std::count(outcome.begin(), outcome.end(), kTaken));
  const int refused = static_cast<int>(std::count(outcome.begin(), outcome.end(), kRefused));
  // Small drives to shells of their own beside the full slots.
  constexpr int kSmall = 100;
  int small_taken = 0;
  for (int i = 0; i < kSmall; ++i) {
    small_taken += drivehub::send_drive_write(daemon.drive(), "kept", "small-" + std::to_string(i),
                                              "t", "x=" + std::to_string(i))
                       .ok();
  }
  // Every slot as its write was told: taken ones whole, refused ones empty.
  int mismatched = 0;
  for (int i = 0; i < count; ++i) {
    auto got =
        drivehub::send_drive_take(daemon.drive(), "kept", "made-up-" + std::to_string(i), "t");
    if (!got) {
      ++mismatched;
      continue;
    }
    const bool held = got->has_value();
    if (outcome[i] == kTaken ? !held || **got != kept_frame(bytes, i) : held) ++mismatched;
  }
  int small_back = 0;
  for (int i = 0; i < kSmall; ++i) {
    auto got = drivehub::send_drive_take(daemon.drive(), "kept", "small-" + std::to_string(i), "t");
    small_back += got && *got && **got == "x=" + std::to_string(i);
  }
  // The slots are empty again: a large drive goes in.
  const bool again =
      drivehub::send_drive_write(daemon.drive(), "kept", "again", "t", kept_frame(bytes, 0)).ok();
  std::printf(
      "kept-slots: %d drives of %zu bytes to made-up shells: %d taken, %d refused (not taken), "
      "%d unconfirmed; %d slots not as their write was told; %d of %d small drives taken and "
      "given back %d; a large drive once the slots were emptied: %s\n",
      count, bytes, taken, refused, count - taken - refused, mismatched, small_taken, kSmall,
      small_back, again ? "taken" : "refused");
  Verdict verdict;
  verdict.fail_if(mismatched > 0, "a slot does not hold what its write was told");
  verdict.fail_if(taken + refused != count, "a write was neither taken nor refused");
  verdict.fail_if(small_taken != kSmall || small_back != kSmall,
                  "a small drive was refused or lost beside full slots");
  verdict.fail_if(!again, "a large drive was refused once the slots were emptied");
  judge_daemon(verdict, daemon);
  return verdict.status();
}

}  // namespace

int run_kept(const std::string& qor_exe, const std::string& command, int count, int mib, int more) {
  auto daemon = Daemon::start(qor_exe);
  if (!daemon) return 1;
  if (command == "kept-answers") {
    return run_kept_answers(*daemon, count, static_cast<size_t>(mib) * 1'000'000);
  }
  if (command == "kept-seeds") {
    return run_kept_seeds(*daemon, count, static_cast<size_t>(mib) * 1'000'000, more);
  }
  if (command == "kept-slots") {
    return run_kept_slots(*daemon, count, static_cast<size_t>(mib) * 1'000'000);
  }
  std::printf("FAIL: no check %s\n", command.c_str());
  return 1;
}

}  // namespace qor::load
