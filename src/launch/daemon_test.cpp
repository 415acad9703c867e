#include "launch/daemon.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/path_text.h"
#include "hub/in_process_daemon_testutil.h"
#include "launch/launch_testutil.h"
#include "platform/env.h"
#include "platform/local_socket.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"
#include "wire/codec.h"
#include "wire/endpoint.h"
#include "wire/frame.h"

namespace qor::daemon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testutil::exited;
using testutil::FakeWorld;
using testutil::RunnerCall;

const char kElevatedLine[] =
    "ELEVATED_DAEMON: no unelevated identity to drop to — daemon inherits the elevated token";

class EnsureDaemonTest : public testutil::LaunchTest {
 protected:
  void SetUp() override {
    // The process rungs start the daemon; the Windows tools are absent.
    world_.runner.on_create = [](const RunnerCall& c) -> IoResult<uint32_t> {
      if (c.flags & 0x01000000u) return 600u;
      return err(IoError(IoKind::kOther, "unused"));
    };
  }
};

TEST_F(EnsureDaemonTest, AnsweringDaemonIsUsedAsItIs) {
  world_.up_at_probe = 1;
  ASSERT_TRUE(ensure_daemon(world_.host()).ok());
  EXPECT_EQ(world_.probes, 1);
  EXPECT_EQ(world_.service_managers_made, 0);
  EXPECT_THAT(world_.runner.calls, IsEmpty());
  EXPECT_THAT(world_.lines, IsEmpty());
  EXPECT_THAT(world_.clock.sleeps(), IsEmpty());
}

TEST_F(EnsureDaemonTest, MissingDaemonIsStartedThroughTheLadderAndWaitedFor) {
  world_.up_at_probe = 4;  // the first probe, then three in the start window
  ASSERT_TRUE(ensure_daemon(world_.host()).ok());
  EXPECT_EQ(world_.probes, 4);
  EXPECT_THAT(world_.clock.sleeps(),
              ElementsAre(std::chrono::milliseconds(25), std::chrono::milliseconds(25)));
  EXPECT_THAT(world_.lines, ElementsAre("DAEMON_LAUNCH_VIA_BREAKAWAY: pid 600"));
  const RunnerCall& started = world_.runner.calls.back();
  EXPECT_EQ(started.program, "/opt/qor/bin/qor");
  EXPECT_THAT(started.args, ElementsAre("daemon", "run", "--detached"));
  EXPECT_EQ(started.command_line, "/opt/qor/bin/qor daemon run --detached");
}

TEST_F(EnsureDaemonTest, DaemonThatNeverAnswersTimesOut) {
  auto r = ensure_daemon(world_.host());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoKind::kTimedOut);
  EXPECT_EQ(r.error().message, "daemon did not come up within the start window");
  EXPECT_EQ(world_.probes, 1 + 200);
  ASSERT_EQ(world_.clock.sleeps().size(), 200u);
  EXPECT_EQ(world_.clock.slept(), std::chrono::milliseconds(5000));
}

// A listener that holds the seed socket and gave no answer within the
// probe's bound is a busy or hung daemon, found before a launch or after
// it: nothing (more) is started, the wait ends with that probe, and the
// error says so and names the socket.
TEST_F(EnsureDaemonTest, AProbeLeftUnansweredNamesABusyOrHungDaemon) {
  for (const int held_from : {1, 2}) {
    SCOPED_TRACE(held_from);
    FakeWorld world;
    world.runner.on_create = world_.runner.on_create;
    Host host = world.host();
    host.probe_daemon = [&]() -> IoResult<void> {
      if (++world.probes < held_from) return err(IoError(IoKind::kNotFound, "nothing listens"));
      return err(IoError(IoKind::kTimedOut, "no answer on the socket s.sock within 10 s"));
    };
    StartResult r = ensure_daemon(host);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().held);
    EXPECT_EQ(r.error().kind, IoKind::kTimedOut);
    EXPECT_EQ(r.error().message,
              "the daemon that holds the seed socket is busy or hung: "
              "no answer on the socket s.sock within 10 s");
    EXPECT_EQ(world.probes, held_from);
    EXPECT_EQ(world.runner.calls.empty(), held_from == 1);  // launched only when none listened
    EXPECT_THAT(world.clock.sleeps(), IsEmpty());
  }
}

// A seed map at its cap of connections: each connection waits `late` for a
// place (on POSIX in the listener's queue), then its ping is answered.
class LateSeedMap {
 public:
  LateSeedMap(std::string name, std::chrono::milliseconds late) : name_(std::move(name)) {
    IoResult<platform::LocalListener> bound = platform::bind_local(name_);
    if (!bound.ok()) {
      ADD_FAILURE() << bound.error().message;
      return;
    }
    thread_ = std::thread([this, late, listener = std::move(bound).value()]() mutable {
      for (;;) {
        std::this_thread::sleep_for(late);
        IoResult<platform::LocalStream> s = listener.accept();
        if (!s.ok() || stop_) return;
        // A probe that gave up has closed: its read ends at once.
        bool asked = true;
        for (int i = 0; i < 2 && asked; ++i) {  // hello, ping
          asked = codec::read_envelope(*s, std::chrono::seconds(5)).ok();
        }
        if (asked) (void)codec::write_envelope(*s, frame::Envelope::make("pong", nullptr));
      }
    });
  }
  LateSeedMap(const LateSeedMap&) = delete;
  LateSeedMap& operator=(const LateSeedMap&) = delete;
  ~LateSeedMap() {
    if (!thread_.joinable()) return;
    stop_ = true;
    (void)platform::connect_local(name_, std::chrono::seconds(5));  // wakes its accept
    thread_.join();
  }

 private:
  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A daemon at its cap answers only once a place is free, later than a quick
// probe would wait (600 ms here; about 350 ms under a flood of 1,000 idle
// connections): it is used as it is, not started again, whether it was up
// before the start or came up through its launch.
TEST_F(EnsureDaemonTest, ADaemonThatAnswersLateAtItsCapIsWaitedFor) {
  for (const bool launched : {false, true}) {
    SCOPED_TRACE(launched);
    testutil::TempDir home;
    const std::string seed = transport::seed_socket_name(home.path());
    std::optional<LateSeedMap> seeds;
    if (!launched) seeds.emplace(seed, std::chrono::milliseconds(600));
    FakeWorld world;
    int launches = 0;
    world.runner.on_create = [&](const RunnerCall&) -> IoResult<uint32_t> {
      ++launches;
      seeds.emplace(seed, std::chrono::milliseconds(600));
      return 600u;
    };
    Host host = world.host();
    host.probe_daemon = system_host(perch::Home{home.path()}).probe_daemon;
    host.clock = &platform::real_clock();
    StartResult r = ensure_daemon(host);
    EXPECT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(launches, launched ? 1 : 0);
    if (!launched) {
      EXPECT_THAT(world.runner.calls, IsEmpty());
    }
  }
}

// A daemon that holds its socket and takes no connection (stopped): the
// probe's bound, shortened here, ends the start, which starts nothing.
TEST_F(EnsureDaemonTest, ADaemonThatNeverAnswersEndsTheStartWithinTheProbesBound) {
  testutil::TempDir home;
  const std::string seed = transport::seed_socket_name(home.path());
  IoResult<platform::LocalListener> stopped = platform::bind_local(seed);
  ASSERT_TRUE(stopped.ok()) << stopped.error().message;
  Host host = world_.host();
  host.probe_daemon = system_host(perch::Home{home.path()}, std::chrono::seconds(1)).probe_daemon;
  host.clock = &platform::real_clock();
  std::future<StartResult> start =
      std::async(std::launch::async, [&] { return ensure_daemon(host); });
  if (start.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the start still waited after 10 s: its probe has no bound";
    *stopped = platform::LocalListener();  // its close ends the probe's wait
  }
  StartResult r = start.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().held);
  EXPECT_EQ(r.error().message,
            "the daemon that holds the seed socket is busy or hung: "
            "no answer on the socket " +
                seed + " within 1 s");
  EXPECT_THAT(world_.runner.calls, IsEmpty());
}

TEST_F(EnsureDaemonTest, LastProbeComesAfter4975MsOfSleep) {
  world_.up_at_probe = 200;
  ASSERT_TRUE(wait_until_up(world_.host()).ok());
  EXPECT_EQ(world_.clock.sleeps().size(), 199u);
}

TEST_F(EnsureDaemonTest, FailedStartReturnsAtOnce) {
  world_.runner.on_create = [](const RunnerCall&) -> IoResult<uint32_t> {
    return err(IoError(IoKind::kNotFound, "start qor: gone"));
  };
  auto r = ensure_daemon(world_.host());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "start qor: gone");
  EXPECT_EQ(world_.probes, 1);
  EXPECT_THAT(world_.clock.sleeps(), IsEmpty());

  FakeWorld world;
  world.exe = err(IoError(IoKind::kNotFound, "current executable: gone"));
  auto no_exe = ensure_daemon(world.host());
  ASSERT_FALSE(no_exe.ok());
  EXPECT_EQ(no_exe.error().message, "current executable: gone");
  EXPECT_THAT(world.runner.calls, IsEmpty());
}

TEST_F(EnsureDaemonTest, ElevatedCallerStartsTheDaemonUnelevated) {
  world_.up_at_probe = 2;
  world_.tokens.elevated = true;
  world_.tokens.token = std::optional<platform::Token>(testutil::fake_token(1000));
  testutil::TempDir dir;
  const std::string marker = (dir.path() / "never-written-marker").string();
  platform::set_env("QOR_LAUNCH_RUNG_MARKER", marker);
  ASSERT_TRUE(ensure_daemon(world_.host()).ok());
  ASSERT_EQ(world_.tokens.launches.size(), 1u);
  EXPECT_EQ(world_.tokens.launches[0].launch.command_line,
            "/opt/qor/bin/qor daemon run --detached");
  EXPECT_THAT(world_.runner.calls, IsEmpty());
  EXPECT_THAT(world_.lines, IsEmpty());
  EXPECT_FALSE(std::ifstream(marker).good());
}

TEST_F(EnsureDaemonTest, ElevatedWithoutAnUnelevatedIdentityWarnsThenLaunches) {
  for (bool token_elevated : {false, true}) {
    FakeWorld world;
    world.up_at_probe = 2;
    world.runner.on_create = world_.runner.on_create;
    world.tokens.elevated = true;
    world.tokens.token_elevated = token_elevated;
    if (token_elevated) world.tokens.token = std::optional<platform::Token>(platform::Token{});
    ASSERT_TRUE(ensure_daemon(world.host()).ok());
    EXPECT_THAT(world.lines, ElementsAre(kElevatedLine, "DAEMON_LAUNCH_VIA_BREAKAWAY: pid 600"));
    EXPECT_THAT(world.tokens.launches, IsEmpty());
  }
}

TEST_F(EnsureDaemonTest, FailedDeElevationRefusesToStartAnything) {
  world_.tokens.elevated = true;
  world_.tokens.token = err(IoError(IoKind::kPermissionDenied, "Access is denied. (os error 5)"));
  auto r = ensure_daemon(world_.host());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoKind::kOther);
  EXPECT_EQ(r.error().message,
            "DEELEVATE_FAIL: Access is denied. (os error 5) — refusing to start an ELEVATED daemon "
            "(it would deny unelevated clients); run qor from an unelevated shell");
  EXPECT_THAT(world_.runner.calls, IsEmpty());
  EXPECT_THAT(world_.lines, IsEmpty());
  EXPECT_EQ(world_.probes, 1);

  // The same when the token start itself fails.
  FakeWorld world;
  world.tokens.elevated = true;
  world.tokens.token = std::optional<platform::Token>(testutil::fake_token(1000));
  world.tokens.launch_outcomes.push_back({err(IoError(IoKind::kOther, "spawn failed")), 1314});
  auto failed = ensure_daemon(world.host());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.rfind("DEELEVATE_FAIL: spawn failed — refusing", 0), 0u);
  EXPECT_THAT(world.runner.calls, IsEmpty());
}

TEST_F(EnsureDaemonTest, InstalledServiceIsStartedOrFallsBack) {
  world_.up_at_probe = 2;
  world_.services_installed = true;
  ASSERT_TRUE(ensure_daemon(world_.host()).ok());
  EXPECT_EQ(world_.service_starts, 1);
  EXPECT_THAT(world_.runner.calls, IsEmpty());
  EXPECT_THAT(world_.lines, IsEmpty());

  FakeWorld world;
  world.up_at_probe = 2;
  world.runner.on_create = world_.runner.on_create;
  world.services_installed = true;
  world.service_start_error = IoError(IoKind::kOther, "service stuck");
  ASSERT_TRUE(ensure_daemon(world.host()).ok());
  EXPECT_THAT(world.lines,
              ElementsAre("DAEMON_SERVICE_START_FALLBACK: service stuck — starting a manual daemon",
                          "DAEMON_LAUNCH_VIA_BREAKAWAY: pid 600"));
}

// The real probe: a seed map served on the home's seed socket.
TEST_F(EnsureDaemonTest, RealProbeFindsTheSeedMapThatTheStartBrings) {
  testutil::TempDir home;
  std::optional<testutil::InProcessDaemon> daemon;
  world_.runner.on_create = [&](const RunnerCall&) -> IoResult<uint32_t> {
    // Stands in for the daemon: it comes up in this process.
    daemon.emplace(home.path());
    return 600u;
  };
  Host host = world_.host();
  host.probe_daemon = system_host(perch::Home{home.path()}).probe_daemon;
  host.clock = &platform::real_clock();

  ASSERT_TRUE(ensure_daemon(host).ok());
  ASSERT_TRUE(daemon.has_value());
  EXPECT_THAT(world_.lines, ElementsAre("DAEMON_LAUNCH_VIA_BREAKAWAY: pid 600"));

  // Now it answers at once: nothing more is started.
  world_.runner.calls.clear();
  ASSERT_TRUE(ensure_daemon(host).ok());
  EXPECT_THAT(world_.runner.calls, IsEmpty());
}

// A started daemon that cannot serve writes its reason into the start report
// that its environment names. The wait ends at the first probe that finds
// the whole line, and nothing of the report outlives the start.
TEST_F(EnsureDaemonTest, TheReasonADaemonReportsEndsTheWait) {
  std::optional<std::filesystem::path> report;
  world_.runner.on_create = [&](const RunnerCall&) -> IoResult<uint32_t> {
    if (std::optional<std::string> named = platform::get_env(kStartReportVar)) {
      report = path_from_utf8(*named);
      testutil::write_file(*report, "cannot write daemon.pid: ");  // not yet a line
    }
    return 600u;
  };
  Host host = world_.host();
  host.probe_daemon = [&]() -> IoResult<void> {
    if (++world_.probes == 3 && report) {
      testutil::write_file(*report, "cannot write daemon.pid: Operation not permitted\n");
    }
    return err(IoError(IoKind::kNotFound, "nothing listens"));
  };
  auto r = ensure_daemon(host);
  ASSERT_TRUE(report) << "the launch named no start report";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "daemon did not come up within the start window: cannot write daemon.pid: "
            "Operation not permitted");
  EXPECT_EQ(world_.probes, 3);
  EXPECT_EQ(world_.clock.sleeps().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(report->parent_path()));
  EXPECT_EQ(platform::get_env(kStartReportVar), std::nullopt);
}

TEST(LogonTaskService, DeclinesAndReportsTheLogonTask) {
  testutil::FakeRunner runner;
  LogonTaskService service(runner);
  EXPECT_FALSE(service.is_installed());
  EXPECT_FALSE(service.is_running());
  EXPECT_EQ(service.mode(), "manual");
  for (IoResult<void> r : {service.start(), service.stop()}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "no controllable service on Windows (the logon task is boot-only)");
  }
  EXPECT_THAT(runner.calls, IsEmpty());

  // schtasks cannot be started (the default of the fake), exits 1, exits 0.
  EXPECT_EQ(service.status(), std::nullopt);
  runner.on_tool = [](const RunnerCall&) { return exited(1); };
  EXPECT_EQ(service.status(), std::nullopt);
  runner.on_tool = [](const RunnerCall&) { return exited(0, "Folder: \\\n"); };
  EXPECT_EQ(service.status(),
            std::optional<std::string>(
                "at-logon task 'qor-core daemon' registered (auto-starts at logon)"));
  ASSERT_EQ(runner.calls.size(), 3u);
  EXPECT_EQ(runner.calls[0].program, "schtasks");
  EXPECT_THAT(runner.calls[0].args, ElementsAre("/Query", "/TN", "qor-core daemon"));
}

}  // namespace
}  // namespace qor::daemon
