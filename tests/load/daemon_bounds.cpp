// What the real daemon lets a connection hold: clients that stall part-way
// through a large body, and a flood of idle connections, each beside a
// well-behaved client whose worst latency is what they cost it. Each prints
// the daemon's peak threads and peak resident memory (from /proc).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/drivehub_client.h"
#include "daemon.h"
#include "load.h"
#include "platform/local_socket.h"
#include "testutil/wait.h"
#include "wire/frame.h"
#include "wire/raw_wire_testutil.h"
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

// One round of the well-behaved client: writes `frame` to a slot of its
// own and takes it back. Its latency, or nothing when it was not served
// right within kServedWithin (it is then left to end with the daemon).
std::optional<Clock::duration> good_round(const std::string& drive, const std::string& shell,
                                          const std::string& frame) {
  auto round = std::make_shared<std::packaged_task<bool()>>([drive, shell, frame] {
    if (!drivehub::send_drive_write(drive, "load-owl", shell, "tok", frame)) return false;
    auto got = drivehub::send_drive_take(drive, "load-owl", shell, "tok");
    return got && *got == frame;
  });
  auto done = round->get_future();
  const auto started = Clock::now();
  std::thread([round] { (*round)(); }).detach();
  if (done.wait_for(kServedWithin) != std::future_status::ready || !done.get()) {
    return std::nullopt;
  }
  return Clock::now() - started;
}

double in_ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print_daemon(int64_t threads, int64_t peak_kib) {
  std::printf("daemon: peak %lld threads, peak resident %lld KiB (%.1f MiB)\n",
              static_cast<long long>(threads), static_cast<long long>(peak_kib),
              static_cast<double>(peak_kib) / 1024);
}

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
    worst = took ? std::optional(std::max(*worst, *took)) : std::nullopt;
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
    worst = took ? std::optional(std::max(*worst, *took)) : std::nullopt;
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

}  // namespace qor::load
