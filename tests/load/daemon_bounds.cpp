// What the real daemon lets a connection hold: clients that stall part-way
// through a large body, a flood of idle connections, and floods of the
// user's own connections that stall, trickle, wait for the frame budget or
// leave a one-way request unclosed, each beside a well-behaved client whose
// worst latency is what they cost it. Each prints the daemon's peak threads
// and peak resident memory (from /proc).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/drivehub_client.h"
#include "daemon.h"
#include "load.h"
#include "platform/local_socket.h"
#include "testutil/wait.h"
#include "wire/codec.h"
#include "wire/frame.h"
#include "wire/raw_wire_testutil.h"
#include "wire/service.h"
#include "wire/transport.h"

namespace qor::load {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the well-behaved client's round may take before it counts as
// not served at all.
constexpr auto kServedWithin = 60s;

void raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// The daemon's peak thread count, sampled until stopped.
class ThreadWatch {
 public:
  explicit ThreadWatch(Daemon& d)
      : thread_([this, &d] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), d.status("Threads"));
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~ThreadWatch() { finish(); }
  ThreadWatch(const ThreadWatch&) = delete;
  ThreadWatch& operator=(const ThreadWatch&) = delete;
  int64_t finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> peak_{0};
  std::thread thread_;
};

// The latencies of one round of the well-behaved client.
struct Round {
  Clock::duration drive{};
  Clock::duration poll{};
  Clock::duration total() const { return drive + poll; }
  // Both at least as long as in `other`.
  Round worst_with(const Round& other) const {
    return Round{std::max(drive, other.drive), std::max(poll, other.poll)};
  }
};

// One round of the well-behaved client: writes `frame` to a slot of its
// own and takes it back (a poll). Its latencies, or nothing when it was not
// served right within kServedWithin (it is then left to end with the
// daemon); a failure says why, on one line.
std::optional<Round> good_round(const std::string& drive, const std::string& shell,
                                const std::string& frame) {
  auto round = std::make_shared<std::packaged_task<std::optional<Round>()>>(
      [drive, shell, frame]() -> std::optional<Round> {
        const auto started = Clock::now();
        auto w = drivehub::send_drive_write(drive, "load-owl", shell, "tok", frame);
        if (!w && !w.error().sent) {
          // As `qor shell drive` does: a frame the hub did not take (it gave
          // up on the connection at its cap) is sent once more.
          std::printf("well-behaved client: the drive is sent again: %s\n",
                      w.error().message.c_str());
          w = drivehub::send_drive_write(drive, "load-owl", shell, "tok", frame);
        }
        if (!w) {
          std::printf("well-behaved client: the drive failed: %s\n", w.error().message.c_str());
          return std::nullopt;
        }
        const auto written = Clock::now();
        auto got = drivehub::send_drive_take(drive, "load-owl", shell, "tok");
        if (!got) {
          std::printf("well-behaved client: the poll failed: %s\n", got.error().message.c_str());
          return std::nullopt;
        }
        if (*got != frame) {
          std::printf("well-behaved client: the poll got another frame\n");
          return std::nullopt;
        }
        return Round{written - started, Clock::now() - written};
      });
  auto done = round->get_future();
  std::thread([round] { (*round)(); }).detach();
  if (done.wait_for(kServedWithin) != std::future_status::ready) return std::nullopt;
  return done.get();
}

double in_ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print_daemon(int64_t threads, int64_t peak_kib) {
  std::printf("daemon: peak %lld threads, peak resident %lld KiB (%.1f MiB)\n",
              static_cast<long long>(threads), static_cast<long long>(peak_kib),
              static_cast<double>(peak_kib) / 1024);
}

// The floods: each flood connection does what its kind says, and once the
// daemon has ended it (or its write failed) it is opened again and does the
// same, so that the flood lasts while the well-behaved client is measured.

// The drive_write that the partial writers send: a frame of filler to one
// slot of their own, MAX_FRAME_BYTES of body in all.
std::string flood_drive_write() {
  const std::string head =
      R"({"protocol_version":1,"kind":"drive_write","payload":{"owner":"flood","shell_id":)"
      R"("flood","token":"t","frame":")";
  const std::string tail = R"("}})";
  std::string body = head;
  body.append(frame::MAX_FRAME_BYTES - head.size() - tail.size(), 'f');
  body += tail;
  return testutil::length_prefix(static_cast<uint32_t>(body.size())) + body;
}

// What one flood connection knows: its number in the flood, the body
// length the kind announces, how often it sends a request (the chatty
// ones), and the flag that ends the flood.
struct FloodConn {
  int i;
  uint32_t announced;
  std::chrono::milliseconds every;
  const std::atomic<bool>& stop;
};

// One flood connection's behaviour: what it sends on `s` until it is done
// with the connection or the flood stops.
using FloodClient = void (*)(platform::LocalStream& s, const FloodConn& c);

void send_raw(platform::LocalStream& s, const std::string& bytes) {
  (void)s.write_all(bytes.data(), bytes.size());
}

// Waits `d`, or less when the flood stops: whether it goes on.
bool pause(Clock::duration d, const std::atomic<bool>& stop) {
  const auto until = Clock::now() + d;
  while (Clock::now() < until) {
    if (stop) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(20ms, until - Clock::now()));
  }
  return !stop;
}

// Sends nothing: holds a place until the daemon ends it.
void silent(platform::LocalStream&, const FloodConn&) {}

// Half send nothing; half send their hello, announce 16 MiB and send 20
// bytes of it.
void silent_or_stalled(platform::LocalStream& s, const FloodConn& c) {
  if (c.i % 2 == 0) return;
  send_raw(s,
           testutil::hello_frame() + testutil::length_prefix(c.announced) + std::string(20, ' '));
}

// The hello, the announced length, then one byte every 2 to 4 s.
void trickler(platform::LocalStream& s, const FloodConn& c) {
  std::mt19937 rng(static_cast<unsigned>(c.i));
  send_raw(s, testutil::hello_frame() + testutil::length_prefix(c.announced));
  while (pause(std::chrono::milliseconds(2000 + rng() % 2001), c.stop)) {
    if (!s.write_all(" ", 1)) return;  // the daemon ended the connection
  }
}

// The hello, the announced length and the first 68 KiB of the body at once,
// so that the frame lines up for its share of the budget, then one byte
// every 2 s.
void share_holder(platform::LocalStream& s, const FloodConn& c) {
  send_raw(s, testutil::hello_frame() + testutil::length_prefix(c.announced) +
                  std::string(codec::kUncountedBytes, ' '));
  while (pause(2s, c.stop)) {
    if (!s.write_all(" ", 1)) return;
  }
}

// The framed `kind` request about a made-up shell of connection `c`'s own;
// `more` ends its payload.
std::string made_up_request(const std::string& kind, const FloodConn& c,
                            const std::string& more = "") {
  return testutil::framed_envelope(
      kind, R"({"owner":"flood","shell_id":"made-up-)" + std::to_string(c.i) + '"' + more + '}');
}

// The hello, then a small valid request every so often, each answer read: a
// take from a made-up shell, or a kind the hub does not know. More often
// than the daemon's idle bound at its cap, it is never idle.
void chatty(platform::LocalStream& s, const FloodConn& c) {
  const std::string take = made_up_request("drive_take", c, R"(,"token":"t")");
  const std::string unknown = testutil::framed_envelope("flood_chatter", "{}");
  send_raw(s, testutil::hello_frame());
  for (int n = 0;; ++n) {
    if (!s.write_all(n % 2 == 0 ? take.data() : unknown.data(),
                     n % 2 == 0 ? take.size() : unknown.size())) {
      return;
    }
    char buf[256];
    const auto next = Clock::now() + c.every;
    while (Clock::now() < next) {  // what came meanwhile, answers and the end
      auto r = s.read_some_within(buf, sizeof buf,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max<Clock::duration>(next - Clock::now(), 0ms)));
      if (r ? r.value() == 0 : r.error().kind != IoKind::kTimedOut) return;
    }
    if (c.stop) return;
  }
}

// The hello and a one-way request (a clear of a made-up shell), then silence
// without a close: at the cap the daemon waits for a close that never comes.
void one_way_silent(platform::LocalStream& s, const FloodConn& c) {
  send_raw(s, testutil::hello_frame() + made_up_request("drive_clear", c));
}

// A whole 16 MiB drive_write, written at full speed whenever the daemon
// reads: it reads the first 68 KiB and the writer then waits for the
// daemon's turn, as a real writer of a large drive would; the one-way close
// then waits for the daemon to have applied it.
void partial_writer(platform::LocalStream& s, const FloodConn&) {
  static const std::string& frame = *new std::string(flood_drive_write());
  if (!transport::send_hello(s, frame::Role::Brain)) return;
  if (!s.write_all(frame.data(), frame.size())) return;
  (void)s.finish_one_way();
}

struct FloodKind {
  const char* command;  // qor-load's subcommand
  const char* what;     // what each connection does, for the report
  FloodClient client;
  uint32_t announced;               // the body length announced, unless the command gives one
  std::chrono::milliseconds every;  // the chatty ones' pace, unless the command gives one
};

const FloodKind kFloods[] = {
    {"flood-stalled", "half silent, half announce 16 MiB and send 20 bytes", silent_or_stalled,
     frame::MAX_FRAME_BYTES, 0ms},
    {"flood-trickle", "announce 16 MiB and send one byte every 2-4 s", trickler,
     frame::MAX_FRAME_BYTES, 0ms},
    {"flood-partial", "write a 16 MiB drive, 68 KiB of it read before it waits for the budget",
     partial_writer, frame::MAX_FRAME_BYTES, 0ms},
    {"flood-share", "announce a body, send its first 68 KiB, then one byte every 2 s", share_holder,
     8u << 20, 0ms},
    {"flood-chatty", "send the hello, then a small request every so often", chatty, 0, 200ms},
    {"flood-oneway", "send the hello and a clear, then stay silent and open", one_way_silent, 0,
     0ms},
    {"silent", "send nothing", silent, 0, 0ms},
};

const FloodKind& flood_kind(const std::string& command) {
  for (const FloodKind& k : kFloods) {
    if (command == k.command) return k;
  }
  throw std::invalid_argument("no flood " + command);
}

// One kind of connection in a flood, on one of the daemon's sockets.
struct FloodPart {
  const FloodKind* kind;
  int connections;
  uint32_t announced;
  std::chrono::milliseconds every;
  bool seed_socket = false;

  std::string text() const {
    std::string t = std::to_string(connections) + " on the " + (seed_socket ? "seed" : "drive") +
                    " socket (" + kind->what;
    if (announced > 0) t += "; " + std::to_string(announced) + " bytes announced";
    if (every > 0ms) t += ", a request every " + std::to_string(every.count()) + " ms";
    return t + ")";
  }
};

// Waits until the daemon ends `s` or `stop`.
void wait_for_end(platform::LocalStream& s, const std::atomic<bool>& stop) {
  char buf[256];
  while (!stop) {
    auto r = s.read_some_within(buf, sizeof buf, 200ms);
    if (r ? r.value() == 0 : r.error().kind != IoKind::kTimedOut) return;
  }
}

// The well-behaved client's rounds of one size under a flood: a drive and
// the poll that takes it back, each within `within`. The daemon aims at a
// second for a small one, 3 s for 131,000 bytes and 10 s for 5 MB; the
// bounds are two and a half times that, for a sanitizer build on two busy
// cores, and still below what the floods cost before the rules at the cap
// (small rounds of 3.3 s, a 131,000-byte drive of 9.6 s).
struct RoundSize {
  const char* what;
  size_t bytes;
  int rounds;
  std::chrono::milliseconds within;
};
const RoundSize kRoundSizes[] = {
    {"small", 8, 5, 2500ms},
    {"131,000-byte", 131'000, 3, 7500ms},
    {"5 MB", 5'000'000, 2, 25s},
};

// At most this many rounds (and bursts) of each size: all of them unless
// $QOR_LOAD_ROUNDS says fewer, as CTest's runs do.
int most_rounds() {
  const char* text = std::getenv("QOR_LOAD_ROUNDS");  // NOLINT(concurrency-mt-unsafe)
  const int most = text != nullptr ? std::atoi(text) : 0;
  return most > 0 ? most : std::numeric_limits<int>::max();
}

// The well-behaved client's bursts: kBurstDrives drives at once, each to a
// slot of its own and polled back, as commands run side by side send them.
// Every one must be taken (none ended at the cap), and each within the
// same loose bound as a round of its size: the aim is a second for a small
// one and 3 s up to the largest drive `qor` sends.
constexpr int kBurstDrives = 8;
const RoundSize kBurstSizes[] = {
    {"small", 8, 2, 2500ms},
    {"131,000-byte", 131'000, 2, 7500ms},
    {"786,000-byte", 786'000, 2, 7500ms},
};

// One burst: the worst of its rounds, or nothing when one was not served.
std::optional<Round> good_burst(const std::string& drive, const std::string& tag,
                                const std::string& frame) {
  std::vector<std::optional<Round>> took(kBurstDrives);
  std::vector<std::thread> drives;
  for (int i = 0; i < kBurstDrives; ++i) {
    drives.emplace_back([&, i] {
      took[static_cast<size_t>(i)] = good_round(drive, tag + "-" + std::to_string(i), frame);
    });
  }
  for (std::thread& t : drives) t.join();  // each round gives up within kServedWithin
  std::optional<Round> worst = Round{};
  for (const std::optional<Round>& r : took) {
    worst = worst && r ? std::optional(worst->worst_with(*r)) : std::nullopt;
  }
  return worst;
}

// The daemon's threads under a flood: the connection threads of the service
// flooded, at most its cap, and a few of its own (main, the acceptors, the
// other service's).
constexpr int64_t kThreadsAboveCap = 8;
// The daemon's peak resident memory under a flood: the frame budget (72 MiB)
// and a buffer per connection, with what the allocator keeps (up to 300 MiB
// seen under the 16 MiB writers); a sanitizer's shadow and quarantine
// multiply it (890 MiB under ThreadSanitizer).
#ifdef QOR_LOAD_SANITIZED
constexpr int64_t kFloodPeakLimitMib = 2048;
#else
constexpr int64_t kFloodPeakLimitMib = 512;
#endif
}  // namespace

int run_stalled_bodies(const std::string& qor_exe, int clients) {
  raise_descriptor_limit();
  auto daemon = Daemon::start(qor_exe);
  if (!daemon) return 1;
  ThreadWatch watch(*daemon);
  // Each announces 10 MiB and stops after 5 MiB of it, until released.
  constexpr uint32_t kAnnounced = 10u << 20;
  const std::string sent = testutil::length_prefix(kAnnounced) + std::string(5u << 20, ' ');
  std::atomic<int> written{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> stallers;
  for (int i = 0; i < clients; ++i) {
    stallers.emplace_back([&] {
      auto s = transport::dial(daemon->drive());
      if (!s) return;
      // Blocks while the daemon does not read (no share yet); ends when
      // it reads all or gives up on the connection.
      (void)s->write_all(sent.data(), sent.size());
      ++written;
      while (!release) std::this_thread::sleep_for(10ms);
      s->abandon();
    });
  }
  // Those that got a share have sent their 5 MiB.
  const int sharers = std::min(clients, 6);
  (void)testutil::eventually([&] { return written >= sharers; }, 20s);

  constexpr int kRounds = 3;
  const std::string frame(5'000'000, 'x');
  std::optional<Clock::duration> worst = Clock::duration::zero();
  for (int i = 0; i < kRounds && worst; ++i) {
    auto took = good_round(daemon->drive(), "stalled-" + std::to_string(i), frame);
    worst = took ? std::optional(std::max(*worst, took->total())) : std::nullopt;
  }
  release = true;
  for (std::thread& t : stallers) t.join();
  const int64_t threads = watch.finish();
  const int64_t peak_kib = daemon->status("VmHWM");
  const bool up = daemon->alive();

  std::printf("stalled bodies: %d clients stopped after 5 MiB of a 10 MiB body\n", clients);
  print_daemon(threads, peak_kib);
  if (worst) {
    std::printf("well-behaved client: %d rounds of a 5 MB drive, worst %.0f ms\n", kRounds,
                in_ms(*worst));
  } else {
    std::printf("well-behaved client: a 5 MB drive was not served within %lld s\n",
                static_cast<long long>(kServedWithin.count()));
  }
  Verdict verdict;
  verdict.fail_if(!up, "the daemon is not alive afterwards");
  verdict.fail_if(!worst, "the well-behaved client's 5 MB drive was not served");
  return verdict.status();
}

int run_idle_flood(const std::string& qor_exe, int connections) {
  raise_descriptor_limit();
  auto daemon = Daemon::start(qor_exe);
  if (!daemon) return 1;
  ThreadWatch watch(*daemon);
  // Half say nothing at all, half send their hello and then nothing.
  std::vector<platform::LocalStream> idle;
  for (int i = 0; i < connections; ++i) {
    auto s = platform::connect_local(daemon->drive());
    if (!s) break;
    if (i % 2 == 1) (void)transport::send_hello(*s, frame::Role::Brain);
    idle.push_back(std::move(s).value());
  }
  const int opened = static_cast<int>(idle.size());

  constexpr int kRounds = 50;
  std::optional<Clock::duration> worst = Clock::duration::zero();
  for (int i = 0; i < kRounds && worst; ++i) {
    auto took =
        good_round(daemon->drive(), "idle-" + std::to_string(i % 4), "x=" + std::to_string(i));
    worst = took ? std::optional(std::max(*worst, took->total())) : std::nullopt;
  }
  int closed = 0;
  for (platform::LocalStream& s : idle) {
    char byte;
    auto r = s.read_some_within(&byte, 1, 0ms);
    closed += r && r.value() == 0;
  }
  const int64_t threads = watch.finish();
  const int64_t peak_kib = daemon->status("VmHWM");
  const bool up = daemon->alive();
  for (platform::LocalStream& s : idle) s.abandon();

  std::printf("idle flood: %d idle connections opened, %d of them closed by the daemon so far\n",
              opened, closed);
  print_daemon(threads, peak_kib);
  if (worst) {
    std::printf("well-behaved client: %d rounds, worst %.0f ms\n", kRounds, in_ms(*worst));
  } else {
    std::printf("well-behaved client: a round was not served within %lld s\n",
                static_cast<long long>(kServedWithin.count()));
  }
  Verdict verdict;
  verdict.fail_if(!up, "the daemon is not alive afterwards");
  verdict.fail_if(opened != connections, "not every idle connection could be opened");
  verdict.fail_if(!worst, "the well-behaved client was not served");
  return verdict.status();
}

namespace {

// Measures the well-behaved client's rounds and bursts of each size; prints
// them and fails `verdict` for one not served, or slower than its bound.
void measure_good_client(const std::string& drive, Verdict& verdict) {
  auto report = [&](const RoundSize& size, const std::optional<Round>& worst, const char* how) {
    if (worst) {
      std::printf("well-behaved client: %s drive worst %.0f ms, its poll worst %.0f ms (%s)\n",
                  size.what, in_ms(worst->drive), in_ms(worst->poll), how);
    } else {
      std::printf("well-behaved client: a %s drive and poll was not served right (%s)\n", size.what,
                  how);
    }
    verdict.fail_if(!worst, "a drive or poll of the well-behaved client was not served");
    if (worst && std::max(worst->drive, worst->poll) > size.within) {
      std::printf("FAIL: a %s drive or its poll took over %lld ms (%s)\n", size.what,
                  static_cast<long long>(size.within.count()), how);
      verdict.fail_if(true, "the flood kept the well-behaved client waiting");
    }
  };
  // The worst of size.rounds runs of `run` on frames of size.bytes, or
  // nothing once one was not served.
  const int most = most_rounds();
  auto rounds = [&](const RoundSize& size) { return std::min(size.rounds, most); };
  auto worst_of = [&](const RoundSize& size, const char* tag, auto run) {
    const std::string frame(size.bytes, 'g');
    std::optional<Round> w = Round{};
    for (int i = 0; i < rounds(size) && w; ++i) {
      auto took = run(drive, tag + std::to_string(size.bytes), frame);
      w = took ? std::optional(w->worst_with(*took)) : std::nullopt;
    }
    return w;
  };
  for (const RoundSize& size : kRoundSizes) {
    report(size, worst_of(size, "flood-", good_round),
           (std::to_string(rounds(size)) + " rounds one at a time").c_str());
  }
  for (const RoundSize& size : kBurstSizes) {
    report(
        size, worst_of(size, "burst-", good_burst),
        (std::to_string(rounds(size)) + " bursts of " + std::to_string(kBurstDrives) + " at once")
            .c_str());
  }
}

// Runs the flood of `parts` against a daemon of its own while the
// well-behaved client is measured.
int run_floods(const std::string& qor_exe, const std::string& title,
               const std::vector<FloodPart>& parts) {
  raise_descriptor_limit();
  auto daemon = Daemon::start(qor_exe);
  if (!daemon) return 1;
  ThreadWatch watch(*daemon);
  std::atomic<bool> stop{false};
  std::atomic<int> first{0};  // flood connections opened at least once
  std::atomic<int> opened{0};
  int connections = 0;
  std::vector<std::thread> flood;
  for (const FloodPart& part : parts) {
    const std::string& socket = part.seed_socket ? daemon->seed() : daemon->drive();
    for (int i = 0; i < part.connections; ++i, ++connections) {
      flood.emplace_back([&, i, part] {
        bool counted = false;
        while (!stop) {
          auto s = platform::connect_local(socket, 1s);
          if (!s) {  // the backlog was full: again
            std::this_thread::sleep_for(10ms);
            continue;
          }
          ++opened;
          if (!counted) ++first;
          counted = true;
          part.kind->client(*s, FloodConn{i, part.announced, part.every, stop});
          if (s->is_open()) wait_for_end(*s, stop);
          s->abandon();
        }
      });
    }
  }
  const bool all_opened = testutil::eventually([&] { return first >= connections; }, 60s);

  Verdict verdict;
  measure_good_client(daemon->drive(), verdict);
  stop = true;
  for (std::thread& t : flood) t.join();
  const int64_t threads = watch.finish();
  const int64_t peak_kib = daemon->status("VmHWM");
  const bool up = daemon->alive();

  std::printf("%s:", title.c_str());
  for (size_t i = 0; i < parts.size(); ++i) {
    std::printf("%s %s", i == 0 ? "" : ",", parts[i].text().c_str());
  }
  std::printf("; opened again when ended: %d opened in all\n", opened.load());
  print_daemon(threads, peak_kib);
  verdict.fail_if(!up, "the daemon is not alive afterwards");
  verdict.fail_if(!all_opened, "not every flood connection could be opened");
  // Each service has its own cap.
  const int64_t cap = service::kMaxConnections * (parts.size() > 1 ? 2 : 1);
  verdict.fail_if(threads > cap + kThreadsAboveCap,
                  "the daemon's threads went above its caps of connections and a few");
  verdict.fail_if(peak_kib < 0 || peak_kib >= kFloodPeakLimitMib * 1024,
                  "the daemon's peak resident memory reached its line (512 MiB, 2 GiB with a "
                  "sanitizer)");
  return verdict.status();
}

}  // namespace

int run_flood(const std::string& qor_exe, const std::string& command, int connections, int shape) {
  const FloodKind& kind = flood_kind(command);
  // The command's shape: the MiB a share holder announces, or the chatty
  // ones' milliseconds between requests.
  const bool shaped = shape > 0;
  const uint32_t announced =
      shaped && kind.client == share_holder
          ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t{static_cast<uint32_t>(shape)} << 20,
                                                     frame::MAX_FRAME_BYTES))
          : kind.announced;
  const auto every =
      shaped && kind.client == chatty ? std::chrono::milliseconds(shape) : kind.every;
  return run_floods(qor_exe, command, {{&kind, connections, announced, every}});
}

int run_flood_combined(const std::string& qor_exe, int seed_connections) {
  const FloodKind& share = flood_kind("flood-share");
  const FloodKind& quiet = flood_kind("silent");
  std::vector<FloodPart> parts = {
      {&share, 18, share.announced, 0ms},
      {&quiet, 400, 0, 0ms},
  };
  if (seed_connections > 0) parts.push_back({&quiet, seed_connections, 0, 0ms, true});
  return run_floods(qor_exe, "flood-combined", parts);
}

}  // namespace qor::load
