// Hostile connections against the hub server (drive and seed sockets), and a
// well-behaved drive client beside them. The server runs in this process, so
// its threads and memory are ours to watch; the hostile clients run in a
// child process.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "good_client.h"
#include "hub/hub_server.h"
#include "load.h"
#include "proc_status.h"
#include "testutil/wait.h"
#include "wire/raw_wire_testutil.h"
#include "wire/service.h"
#include "wire/transport.h"

namespace qor::load {
namespace {

using namespace std::chrono_literals;

// Heap the hub may still hold once the hostile connections went: next to
// nothing, as no slot or buffer of theirs may stay behind.
constexpr int64_t kHeapSlackKib = 1024;

// Every connection of either side holds a descriptor.
void raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

enum class Hostility {
  kSilent,
  kAnnounces16MiB,
  kGarbage,
  kGarbageAfterHello,
  kCutShort,
  kOversize
};
constexpr int kHostilities = 6;

std::string garbage(std::mt19937& rng) {
  std::string bytes(1 + rng() % 2048, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// Opens one hostile connection; returns it when it is to be held open.
std::optional<platform::LocalStream> hostile_connection(const std::string& name, Hostility how,
                                                        std::mt19937& rng) {
  auto stream = platform::connect_local(name);
  if (!stream) return std::nullopt;
  platform::LocalStream s = std::move(stream).value();
  auto raw = [&](const std::string& bytes) { (void)s.write_all(bytes.data(), bytes.size()); };
  switch (how) {
    case Hostility::kSilent: break;
    case Hostility::kAnnounces16MiB:
      (void)transport::send_hello(s, frame::Role::Brain);
      raw(testutil::length_prefix(frame::MAX_FRAME_BYTES) + std::string(4096, '{'));
      break;
    case Hostility::kGarbage: raw(garbage(rng)); break;
    case Hostility::kGarbageAfterHello:
      (void)transport::send_hello(s, frame::Role::Brain);
      raw(garbage(rng));
      break;
    case Hostility::kCutShort:
      (void)transport::send_hello(s, frame::Role::Brain);
      raw(testutil::length_prefix(1000) + std::string(100, ' '));
      return std::nullopt;  // closed at once
    case Hostility::kOversize:
      (void)transport::send_hello(s, frame::Role::Brain);
      raw(testutil::length_prefix(frame::MAX_FRAME_BYTES + 1));
      break;
  }
  return s;
}

}  // namespace

int child_hostile_clients(const std::string& drive_name, const std::string& seed_name,
                          int connections) {
  raise_descriptor_limit();
  constexpr int kOpeners = 8;
  std::vector<std::vector<platform::LocalStream>> held(kOpeners);
  std::vector<std::thread> openers;
  for (int t = 0; t < kOpeners; ++t) {
    openers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = t; i < connections; i += kOpeners) {
        // Alternate sockets between rounds of all six kinds.
        const std::string& name = (i / kHostilities) % 2 == 0 ? drive_name : seed_name;
        auto s = hostile_connection(name, static_cast<Hostility>(i % kHostilities), rng);
        if (s) held[t].push_back(std::move(*s));
      }
    });
  }
  for (std::thread& t : openers) t.join();
  size_t count = 0;
  for (const auto& h : held) count += h.size();
  // Silent ones and those in the middle of a 16 MiB body keep a server
  // thread; on the drive socket only while the hub has room for the body,
  // so those are not counted.
  int waiting = 0;
  for (int i = 0; i < connections; ++i) {
    const auto how = static_cast<Hostility>(i % kHostilities);
    const bool drive = (i / kHostilities) % 2 == 0;
    waiting += how == Hostility::kSilent || (how == Hostility::kAnnounces16MiB && !drive);
  }
  std::printf("held %zu %d\n", count, waiting);
  std::fflush(stdout);
  std::string line;
  (void)read_line(0, line);  // the parent says when they go
  held.clear();
  std::printf("closed\n");
  std::fflush(stdout);
  return 0;
}

int run_hostile(int connections) {
  raise_descriptor_limit();
  const std::string tag = std::to_string(::getpid());
  auto bound = hub::HubServer::bind("qor-load-drive-" + tag, "qor-load-seed-" + tag);
  if (!bound) {
    std::printf("FAIL: %s\n", bound.error().text().c_str());
    return 1;
  }
  hub::HubServer& server = *bound.value();
  // What is measured here is what the waiting connections cost while all
  // are held: opening a thousand on a loaded machine takes longer than the
  // stall and idle bounds, which load_stalled_bodies and load_idle_flood
  // check, so here they are longer than the run.
  service::Limits limits;
  limits.idle = limits.stall = std::chrono::minutes(5);
  server.set_limits(limits);
  server.start();
  const std::string& name = server.drive_name();

  GoodClient good(name);
  for (int i = 0; i < 100; ++i) good.round();  // warm up before the baseline
  // Connection threads of the warm-up end once they have waited 2 s idle for
  // another connection: what stays is this thread and the two accept loops.
  (void)testutil::eventually([] { return proc_status().threads <= 3; }, 5s);
  const ProcStatus base = proc_status();
  std::atomic<bool> stop{false};
  std::thread client([&] {
    while (!stop) good.round();
  });

  Child hostile =
      spawn_self({"hostile-clients", name, server.seed_name(), std::to_string(connections)});
  std::string line;
  size_t held = 0;
  int waiting = 0;
  if (!read_line(hostile.from_child, line) ||
      std::sscanf(line.c_str(), "held %zu %d", &held, &waiting) != 2) {
    std::printf("FAIL: the hostile clients did not start (%s)\n", line.c_str());
    stop = true;
    client.join();
    return 1;
  }
  // Every waiting connection holds a server thread of its own.
  const bool all_held =
      testutil::eventually([&] { return proc_status().threads >= base.threads + waiting; }, 20s);
  const ProcStatus peak = proc_status();
  write_text(hostile.to_child, "close\n");
  (void)read_line(hostile.from_child, line);
  const int hostile_status = wait_child(hostile);
  // The drive hub still answers once they are gone.
  const uint64_t until = good.answers() + 200;
  (void)testutil::eventually([&] { return good.answers() >= until; }, 30s, 1ms);
  stop = true;
  client.join();

  const bool threads_back =
      testutil::eventually([&] { return proc_status().threads <= base.threads; }, 20s);
  const ProcStatus after = proc_status();
  const bool memory_back = after.heap_kib <= base.heap_kib + kHeapSlackKib;

  std::printf(
      "hostile connections: %d made, %zu held open at once, server threads %lld -> %lld -> %lld\n",
      connections, held, static_cast<long long>(base.threads), static_cast<long long>(peak.threads),
      static_cast<long long>(after.threads));
  std::printf(
      "server heap in use: %lld KiB -> %lld KiB -> %lld KiB; resident %lld KiB -> %lld KiB -> %lld "
      "KiB\n",
      static_cast<long long>(base.heap_kib), static_cast<long long>(peak.heap_kib),
      static_cast<long long>(after.heap_kib), static_cast<long long>(base.rss_kib),
      static_cast<long long>(peak.rss_kib), static_cast<long long>(after.rss_kib));
  std::printf("well-behaved client: %llu answers, %llu wrong\n",
              static_cast<unsigned long long>(good.answers()),
              static_cast<unsigned long long>(good.wrong()));
  Verdict verdict;
  verdict.fail_if(hostile_status != 0, "the hostile clients failed");
  verdict.fail_if(held == 0, "no hostile connection was held");
  verdict.fail_if(!all_held, "the server did not hold every waiting connection at once");
  verdict.fail_if(good.wrong() != 0, "the well-behaved client got wrong answers");
  verdict.fail_if(!threads_back, "server threads did not come back to the baseline");
  verdict.fail_if(!memory_back, "server memory did not come back near the baseline");
  return verdict.status();
}

}  // namespace qor::load
