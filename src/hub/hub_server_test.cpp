#include "hub/hub_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/drivehub_client.h"
#include "client/seedmap_client.h"
#include "testutil/socket.h"
#include "testutil/wait.h"
#include "wire/frame_budget.h"
#include "wire/raw_wire_testutil.h"
#include "wire/transport.h"

namespace qor::hub {
namespace {

struct Names {
  std::string drive = testutil::unique_socket_name("drive");
  std::string seed = testutil::unique_socket_name("seed");
};

std::unique_ptr<HubServer> started(const Names& n, const service::Limits& limits = {}) {
  auto bound = HubServer::bind(n.drive, n.seed);
  EXPECT_TRUE(bound.ok()) << bound.error().text();
  if (!bound.ok()) return nullptr;
  std::unique_ptr<HubServer> server = std::move(bound).value();
  server->set_limits(limits);
  server->start();
  return server;
}

// Both names can be bound again: nobody holds them any more.
void expect_free(const Names& n) {
  EXPECT_TRUE(transport::bind(n.drive).ok()) << "drive socket still held";
  EXPECT_TRUE(transport::bind(n.seed).ok()) << "seed socket still held";
}

// A daemon that accepts and then never answers (stopped, hung): each client
// call that waits for an answer gives up at its bound, naming the socket.
TEST(HubClients, GiveUpOnAServerThatAcceptsAndNeverAnswers) {
  using namespace std::chrono_literals;
  const std::string name = testutil::unique_socket_name("silent");
  auto listener = transport::bind(name);
  ASSERT_TRUE(listener.ok()) << listener.error().message;
  // Accepts every connection and holds it unanswered until the test ends.
  std::vector<platform::LocalStream> held;
  std::thread acceptor([&] {
    for (;;) {
      auto s = listener->accept();
      if (!s || !testutil::read_n(*s, 1).size()) return;  // the closing connection below
      held.push_back(std::move(s).value());
    }
  });
  const std::vector<std::pair<std::string, std::function<IoResult<void>()>>> calls = {
      {"drive take",
       [&]() -> IoResult<void> {
         auto r = drivehub::send_drive_take(name, "ferrin", "mock-shell-0", "tok", 200ms);
         if (!r) return err(std::move(r).error());
         return {};
       }},
      {"ping", [&] { return seedmap::ping(name, 200ms); }},
  };
  for (const auto& [what, call] : calls) {
    // Run aside, so that a call that never gives up fails the test instead
    // of hanging it.
    auto result = std::async(std::launch::async, call);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << what << " still waits";
    IoResult<void> r = result.get();
    ASSERT_FALSE(r.ok()) << what;
    EXPECT_EQ(r.error().kind, IoKind::kTimedOut) << what << ": " << r.error().message;
    EXPECT_EQ(r.error().message, "no answer on the socket " + name + " within 200 ms") << what;
  }
  (void)transport::connect(name);  // ends the acceptor
  acceptor.join();
}

TEST(HubServer, ServesBothSocketsUntilStoppedFromAnotherThread) {
  const Names n;
  auto server = started(n);
  ASSERT_TRUE(server);
  ASSERT_TRUE(drivehub::send_drive_write(n.drive, "ferrin", "mock-shell-0", "tok", "x=0.9").ok());
  EXPECT_EQ(server->hub()->take("ferrin", "mock-shell-0", "tok"), "x=0.9");
  EXPECT_TRUE(seedmap::ping(n.seed).ok());

  std::thread([&] { server->stop(); }).join();
  EXPECT_TRUE(server->wait().ok());
  server->stop();  // again, after the end: nothing happens
  expect_free(n);
}

// The bounds of a server with a cap of `places` connections.
service::Limits cap_of(int places) {
  service::Limits limits;
  limits.max_connections = places;
  return limits;
}

// Whether the server has ended the connection `s` (it reads the end of
// stream) within the test's bound, having sent exactly `said` on it.
bool ended_by_server(platform::LocalStream& s, const std::string& said = "") {
  std::string got;
  char buf[64];
  for (;;) {
    auto r = s.read_some_within(buf, sizeof buf, std::chrono::seconds(20));
    if (!r.ok() || got.size() > said.size()) return false;
    if (r.value() == 0) return got == said;
    got.append(buf, r.value());
  }
}

// Connections that ask for a take every 10 ms, connecting again whenever
// the server ends one: at a cap of `connections` they hold every place.
class KeepAsking {
 public:
  KeepAsking(const Names& n, int connections) {
    for (int i = 0; i < connections; ++i) threads_.emplace_back([this, n] { ask(n); });
  }
  KeepAsking(const KeepAsking&) = delete;
  KeepAsking& operator=(const KeepAsking&) = delete;
  ~KeepAsking() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  // Whether they asked a few times, within a bound for a loaded machine.
  bool got_going() const {
    return testutil::eventually([this] { return asked_ >= 4; }, std::chrono::seconds(10));
  }

 private:
  void ask(const Names& n) {
    using namespace std::chrono_literals;
    const std::string hello = testutil::hello_frame();
    const std::string take =
        testutil::framed_envelope("drive_take", R"({"owner":"o","shell_id":"other","token":"t"})");
    char buf[256];
    while (!stop_) {
      auto s = transport::connect(n.drive, 2s);
      if (!s || !s->write_all(hello.data(), hello.size(), 1s)) continue;
      while (!stop_ && s->write_all(take.data(), take.size(), 1s)) {
        auto r = s->read_some_within(buf, sizeof buf, 2s);
        if (!r || r.value() == 0) break;
        ++asked_;
        std::this_thread::sleep_for(10ms);
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> asked_{0};
  std::vector<std::thread> threads_;
};

// The bounds of what a connection holds, shortened: an idle connection and
// a stalled body end (the body's budget share given back); at the cap the
// server accepts no more until one ends, a frame that trickles ends at its
// deadline, and idle ones leave to make room.
TEST(HubServer, BoundsWhatAConnectionMayHold) {
  using namespace std::chrono_literals;
  const Names n;
  service::Limits limits;
  limits.max_connections = 2;
  limits.idle = 1s;
  limits.stall = 1s;
  limits.crowded_idle = 200ms;
  auto server = started(n, limits);
  ASSERT_TRUE(server);
  const std::string hello = testutil::hello_frame();
  auto open = [&](const std::string& bytes) {
    auto s = transport::connect(n.drive);
    EXPECT_TRUE(s.ok());
    testutil::send_raw(*s, bytes);
    return std::move(s).value();
  };
  codec::FrameBudget& budget = codec::daemon_frame_budget();
  {
    SCOPED_TRACE("idle before and after a frame");
    platform::LocalStream silent = open("");
    platform::LocalStream after_hello = open(hello);
    EXPECT_TRUE(ended_by_server(silent));
    EXPECT_TRUE(ended_by_server(after_hello));
  }
  {
    SCOPED_TRACE("a body that stops");
    // The large one has sent enough for its share before it stops.
    platform::LocalStream big = open(hello + testutil::length_prefix(frame::MAX_FRAME_BYTES) +
                                     std::string(codec::kUncountedBytes + 1000, ' '));
    platform::LocalStream small = open(hello + testutil::length_prefix(100) + "{");
    EXPECT_TRUE(testutil::eventually([&] { return budget.in_use() > 0; }, 5s))
        << "the large body took no share";
    EXPECT_TRUE(ended_by_server(big));
    EXPECT_TRUE(ended_by_server(small));
    EXPECT_TRUE(testutil::eventually([&] { return budget.in_use() == 0; }, 5s))
        << "the stalled body kept its share";
  }
  {
    SCOPED_TRACE("at the cap, with both places in frames that trickle");
    // Their clients make progress, so they keep their places until their
    // frames' deadline (the stall bound, for bodies read without a share)
    // ends them: at this pace their bodies would take over 20 minutes.
    std::vector<platform::LocalStream> busy;
    const std::string trickled = hello + testutil::length_prefix(codec::kUncountedBytes) + "{";
    busy.push_back(open(trickled));
    busy.push_back(open(trickled));
    std::atomic<bool> stop{false};
    std::thread trickler([&] {
      while (!stop) {
        for (platform::LocalStream& s : busy) (void)s.write_all(" ", 1, 1s);
        std::this_thread::sleep_for(20ms);
      }
    });
    platform::LocalStream third =
        open(hello + testutil::framed_envelope("drive_take",
                                               R"({"owner":"o","shell_id":"s","token":"t"})"));
    char byte;
    auto early = third.read_some_within(&byte, 1, 300ms);
    EXPECT_FALSE(early.ok()) << "a third connection was served at the cap";
    // Once the trickling ones end, it is accepted and answered.
    auto late = early.ok() ? std::move(early) : third.read_some_within(&byte, 1, 20s);
    stop = true;
    trickler.join();
    ASSERT_TRUE(late.ok()) << "the trickling frames kept their places past their deadline";
    EXPECT_EQ(late.value(), 1u);
  }
  // At the cap, with both places in connections that keep asking: they are
  // never idle long enough to leave, and each keeps its place for the
  // request it is served only, whether it is answered or one-way.
  const struct {
    const char* what;
    std::string request;
    bool answered;
  } asking_cases[] = {
      {"takes",
       testutil::framed_envelope("drive_take", R"({"owner":"o","shell_id":"s","token":"t"})"),
       true},
      {"clears", testutil::framed_envelope("drive_clear", R"({"owner":"o","shell_id":"s"})"),
       false},
      {"unknown kinds", testutil::framed_envelope("chatter", "{}"), false},
  };
  for (const auto& c : asking_cases) {
    SCOPED_TRACE(std::string("at the cap, with both places in connections that keep asking: ") +
                 c.what);
    std::vector<platform::LocalStream> asking;
    asking.push_back(open(hello));
    asking.push_back(open(hello));
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    std::vector<std::thread> chatty;
    for (platform::LocalStream& s : asking) {
      chatty.emplace_back([&] {
        char buf[256];
        while (!stop && s.write_all(c.request.data(), c.request.size(), 1s)) {
          ++asked;
          if (c.answered) (void)s.read_some_within(buf, sizeof buf, 1s);
          std::this_thread::sleep_for(50ms);
        }
      });
    }
    EXPECT_TRUE(testutil::eventually([&] { return asked >= 2; }, 5s));
    const std::string take =
        testutil::framed_envelope("drive_take", R"({"owner":"o","shell_id":"s","token":"t"})");
    platform::LocalStream third = open(hello + take);
    char byte;
    auto answer = third.read_some_within(&byte, 1, 5s);
    stop = true;
    for (std::thread& t : chatty) t.join();
    EXPECT_TRUE(answer.ok() && answer.value() == 1)
        << "connections that kept asking kept their places at the cap";
    int ended = 0;
    for (platform::LocalStream& s : asking) {
      char buf[256];
      auto r = s.read_some_within(buf, sizeof buf, 1s);  // an answer not yet read, then the end
      while (r.ok() && r.value() > 0) r = s.read_some_within(buf, sizeof buf, 1s);
      // The end, or a request of theirs left unread by the server's close.
      ended += r.ok() || r.error().kind != IoKind::kTimedOut;
    }
    EXPECT_GE(ended, 1) << "no connection was ended after its request at the cap";
  }
  {
    SCOPED_TRACE("at the cap, with both places idle");
    // Idle for longer than a drive waits to be confirmed: only the cap's
    // own bound for idle connections makes room for it.
    const Names quiet;
    service::Limits quiet_limits = limits;
    quiet_limits.idle = service::kIdleBound;
    auto quiet_server = started(quiet, quiet_limits);
    ASSERT_TRUE(quiet_server);
    std::vector<platform::LocalStream> idle;
    for (const std::string& bytes : {hello, std::string()}) {
      auto s = transport::connect(quiet.drive);
      ASSERT_TRUE(s.ok());
      testutil::send_raw(*s, bytes);
      idle.push_back(std::move(s).value());
    }
    transport::OneWayResult sent = drivehub::send_drive_write(quiet.drive, "o", "s", "t", "f");
    ASSERT_TRUE(sent.ok()) << "idle connections kept their places at the cap: "
                           << sent.error().message;
    EXPECT_EQ(drivehub::send_drive_take(quiet.drive, "o", "s", "t").value(), "f");
    // The one left once the cap was no longer reached keeps its place.
    int ended = 0;
    for (platform::LocalStream& s : idle) {
      char byte;
      auto r = s.read_some_within(&byte, 1, 1s);
      ended += r.ok() && r.value() == 0;
    }
    EXPECT_GE(ended, 1) << "no idle connection was ended to make room";
  }
}

// At the cap, with its places held by connections that keep asking, drives
// from several clients one after the other: each is taken once, none that
// was taken is reported as not taken (which a client would send again), and
// the slot ends with the last client's frame. A server that closed a
// connection once it had read a one-way request, before its client's close,
// breaks the pipe under the Windows client's confirmation.
TEST(HubServer, OneWayDrivesAtTheCapAreAppliedOnceInOrder) {
  using namespace std::chrono_literals;
  const Names n;
  auto server = started(n, cap_of(2));
  ASSERT_TRUE(server);
  KeepAsking chatty(n, 2);
  ASSERT_TRUE(chatty.got_going()) << "nobody kept asking";
  int not_taken = 0;
  for (int i = 0; i < 12; ++i) {
    const std::string frame = "drive " + std::to_string(i);
    transport::OneWayResult sent = drivehub::send_drive_write(n.drive, "o", "s", "t", frame);
    if (!sent.ok()) {
      ADD_FAILURE() << "drive " << i << " failed: " << sent.error().message;
      ++not_taken;
      if (sent.error().sent) continue;
    }
    // What the hub holds now: this frame, taken once, or none when it
    // reported it as not taken.
    std::optional<std::string> held = server->hub()->take("o", "s", "t");
    if (sent.ok()) {
      EXPECT_EQ(held, frame) << "drive " << i << " was not applied";
    } else {
      EXPECT_EQ(held, std::nullopt) << "drive " << i << " was applied but reported as not taken";
    }
  }
  EXPECT_EQ(not_taken, 0);
}

// At the cap, a client held between its write and its close (a busy
// machine) for longer than the server waits for that close finds the
// connection ended. The server must have said that the drive was taken
// before it closed: without that byte a Windows client's flush finds the
// pipe broken (under Wine it succeeds whatever happened, so the row looks at
// the pipe itself), reports the drive as not taken, and qor sends it again.
TEST(HubServer, AOneWayDriveAtTheCapWhoseClientPausesBeforeItsCloseIsTakenOnce) {
  using namespace std::chrono_literals;
  const Names n;
  auto server = started(n, cap_of(2));
  ASSERT_TRUE(server);
  KeepAsking chatty(n, 2);
  ASSERT_TRUE(chatty.got_going()) << "nobody kept asking";
  auto s = transport::dial(n.drive);
  ASSERT_TRUE(s.ok()) << s.error().message;
  testutil::send_raw(
      *s, testutil::framed_envelope("drive_write", R"({"owner":"o","shell_id":"s","token":"t",)"
                                                   R"("frame":"paused"})"));
  // The pause: until the server has given the connection up.
  char byte = 0;
  auto seen = testutil::await_peer(*s, &byte, 10s);
  ASSERT_TRUE(seen) << "the server kept a one-way connection at the cap while its client stayed";
  EXPECT_FALSE(seen->ended && seen->bytes == 0)
      << "the server closed without saying the drive was taken";
  if (seen->bytes > 0) {
    EXPECT_EQ(byte, platform::kTakenByte);
  }
  IoResult<void> closed = s->finish_one_way();  // as qor goes on
  EXPECT_TRUE(closed.ok()) << "a drive taken was reported as not taken: " << closed.error().message;
  EXPECT_EQ(server->hub()->take("o", "s", "t"), "paused") << "the drive was not applied";
}

// At the cap, a one-way request is over once its client closes; a client
// that neither closes nor asks again gives its place up at the bound for
// idle connections at the cap, and the next connection is served.
TEST(HubServer, OneWayRequestsAtTheCapWhoseClientsStayGiveUpTheirPlaces) {
  using namespace std::chrono_literals;
  const Names n;
  service::Limits limits;
  limits.max_connections = 2;
  // Long enough for both places to be taken while neither has asked yet,
  // and the bound for a one-way request's close at the cap.
  limits.crowded_idle = 2s;
  auto server = started(n, limits);
  ASSERT_TRUE(server);
  const std::string hello = testutil::hello_frame();
  std::vector<platform::LocalStream> quiet;
  for (int i = 0; i < 2; ++i) {
    auto s = transport::connect(n.drive);
    ASSERT_TRUE(s.ok());
    testutil::send_raw(*s, hello);
    quiet.push_back(std::move(s).value());
  }
  std::this_thread::sleep_for(300ms);  // both accepted: their requests come at the cap
  const std::string clear =
      testutil::framed_envelope("drive_clear", R"({"owner":"o","shell_id":"s"})");
  for (platform::LocalStream& s : quiet) testutil::send_raw(s, clear);
  auto third = transport::connect(n.drive);
  ASSERT_TRUE(third.ok());
  testutil::send_raw(
      *third, hello + testutil::framed_envelope("drive_take",
                                                R"({"owner":"o","shell_id":"s","token":"t"})"));
  char byte;
  auto answer = third->read_some_within(&byte, 1, 6s);
  third->abandon();  // its close does not wait for a server that never took it
  ASSERT_TRUE(answer.ok() && answer.value() == 1)
      << "one-way requests kept their places at the cap while their clients stayed";
  for (platform::LocalStream& s : quiet) {
    EXPECT_TRUE(ended_by_server(s, std::string(1, platform::kTakenByte)));
  }
}

TEST(HubServer, ASeedStopRequestStopsTheWholeServer) {
  const Names n;
  auto server = started(n);
  ASSERT_TRUE(server);
  ASSERT_TRUE(seedmap::send_stop(n.seed).ok());
  EXPECT_TRUE(server->wait().ok());
  expect_free(n);
}

TEST(HubServer, GoingOutOfScopeStopsAndFreesTheSockets) {
  const Names n;
  ASSERT_TRUE(started(n));
  expect_free(n);
  // Bound but never started: the names are freed too, and wait() has
  // nothing to wait for.
  {
    auto bound = HubServer::bind(n.drive, n.seed);
    ASSERT_TRUE(bound.ok());
    EXPECT_TRUE(bound.value()->wait().ok());
  }
  expect_free(n);
  // Stopped before it started: start() starts nothing, so wait() returns at
  // once instead of when something next connects.
  {
    using namespace std::chrono_literals;
    auto bound = HubServer::bind(n.drive, n.seed);
    ASSERT_TRUE(bound.ok());
    HubServer& server = *bound.value();
    server.stop();
    server.start();
    auto waited = std::async(std::launch::async, [&] { return server.wait(); });
    const bool at_once = waited.wait_for(3s) == std::future_status::ready;
    if (!at_once) server.stop();  // wakes the loops it started, so that the test ends
    EXPECT_TRUE(at_once) << "a server stopped before it started ran its accept loops";
    EXPECT_TRUE(waited.get().ok());
  }
  expect_free(n);
}

TEST(HubServer, ABindFailureNamesTheSocketAndHoldsNeither) {
  for (const Socket taken : {Socket::kDrive, Socket::kSeed}) {
    const Names n;
    SCOPED_TRACE(std::string(socket_label(taken)));
    {
      auto held = transport::bind(taken == Socket::kDrive ? n.drive : n.seed);
      ASSERT_TRUE(held.ok());
      auto bound = HubServer::bind(n.drive, n.seed);
      ASSERT_FALSE(bound.ok());
      EXPECT_EQ(bound.error().socket, taken);
      EXPECT_EQ(bound.error().error.kind, IoKind::kAddrInUse);
      EXPECT_FALSE(bound.error().error.message.empty());
      EXPECT_EQ(bound.error().text(), "cannot serve the " + std::string(socket_label(taken)) +
                                          " socket: " + bound.error().error.message);
    }
    expect_free(n);
  }
}

}  // namespace
}  // namespace qor::hub
