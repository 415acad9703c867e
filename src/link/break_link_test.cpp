/*
 * Tests break_link in a temporary home, with real sleeping child processes, an in-process daemon
 * that holds drive slots, and fake brokers standing in for the tunnel hub and the session broker.
 * FakeWaits logs each wait step ("nudge", "alive", "now", "sleep 50") so tests can count the grace
 * and the after-kill rounds without real time passing. RealProbe keeps that log but asks the
 * system whether a process lives. Tests check the returned flag, which link files are gone, the
 * record's status, the spool's contents and the exact error texts. Tests that kill process trees
 * skip whenever no_tree_kill gives a reason.
 */
#include "link/break_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>

#include "broker/fake_broker_testutil.h"
#include "client/drivehub_client.h"
#include "common/sha256.h"
#include "hub/in_process_daemon_testutil.h"
#include "link/break_link_testutil.h"
#include "link/pidfile.h"
#include "platform/process.h"
#include "store/perch.h"
#include "store/shellinfo.h"
#include "store/spool.h"
#include "testutil/access.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"
#include "testutil/wait.h"
#include "testutil/wine.h"
#include "wire/endpoint.h"
#include "wire/raw_wire_testutil.h"
#include "wire/transport.h"

namespace qor::shellhost {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testutil::FakeWaits;
using testutil::write_file;

shellinfo::ShellInfo record_of(const fs::path& dir) {
  std::optional<shellinfo::ShellInfo> info = shellinfo::load(dir);
  // A missing record fails the current test, and the default record returned keeps the caller's
  // checks running.
  EXPECT_TRUE(info.has_value());
  return info.value_or(shellinfo::ShellInfo{});
}

// The scenario's shell table: no close text, no grace, not ephemeral.
manifest::Shell scenario_shell() {
  manifest::Shell shell_table;
  // Only spawn is set, so break_link sends no notice, waits no grace and keeps the record.
  shell_table.spawn = "true";
  return shell_table;
}

// The scenario's table with the close text "bye" typed into the shell's input.
manifest::Shell stdin_shell() {
  manifest::Shell shell_table = scenario_shell();
  shell_table.pre_close = "bye";
  shell_table.command_receipt = manifest::CommandReceipt::kStdin;
  return shell_table;
}

// Shell mock-shell-0 of ferrin, run by a sleeping process named in its pid
// file.
struct RunningShell {
  explicit RunningShell(testutil::TestHome& home) : dir(home.add_shell("ferrin", "mock-shell-0")) {
    // The body runs after both members are built, so the sleeper already has a pid to write.
    write_file(dir / "shell.pid", std::to_string(process.pid()));
  }
  const fs::path dir;
  testutil::Sleeper process;
};

TEST(BreakLink, EndsTheShellClearsItsSlotAndTunnelAndFlipsItOffline) {
  if (auto why = testutil::no_tree_kill()) GTEST_SKIP() << *why;
  testutil::TestHome home;
  const fs::path dir = home.add_shell("ferrin", "mock-shell-0");
  testutil::InProcessDaemon daemon(home.dir());
  testutil::Sleeper shell;
  testutil::Sleeper waker;
  // The trailing newline checks that a pid file ending in a line break still names the shell.
  write_file(dir / "shell.pid", std::to_string(shell.pid()) + "\n");
  write_file(dir / "waker.pid", std::to_string(waker.pid()));
  write_file(dir / "link.token", "tok-1\n");
  // Fills the drive slot under tok-1, so the take at the end can show that the break cleared it.
  ASSERT_TRUE(drivehub::send_drive_write(transport::drive_socket_name(home.dir()), "ferrin",
                                         "mock-shell-0", "tok-1",
                                         "<EVENT type=\"drive\">x=0.9</EVENT>")
                  .ok());

  // The tunnel hub records the one request it gets, and whether the drive
  // slot was already cleared when it came.
  std::atomic<bool> slot_gone_before_tunnel{false};
  testutil::FakeBroker tunnel(transport::tunnel_socket_name(home.dir()));
  // The fake hub runs on its own thread. The flag is atomic because it is written there and read
  // only after join.
  tunnel.serve_in_background([&](testutil::FakeBroker& t) {
    EXPECT_TRUE(t.expect("tunnel_clear", R"({"owner":"ferrin","shell_id":"mock-shell-0"})"));
    // An empty take means the drive clear was handled before the tunnel clear arrived.
    slot_gone_before_tunnel = !daemon.hub().take("ferrin", "mock-shell-0", "tok-1").has_value();
  });

  const manifest::Shell shell_table = scenario_shell();
  Result<bool, std::string> r = break_link(home.home(), "ferrin", "mock-shell-0", shell_table);
  tunnel.join();
  ASSERT_TRUE(r.ok()) << r.error();
  // True means the record was flipped offline rather than removed.
  EXPECT_TRUE(*r);
  EXPECT_TRUE(slot_gone_before_tunnel);
  EXPECT_TRUE(shell.ends());
  EXPECT_TRUE(waker.ends());
  for (const char* f : {"shell.pid", "link.token", "waker.pid"}) {
    EXPECT_FALSE(fs::exists(dir / f)) << f;
  }
  shellinfo::ShellInfo info = record_of(dir);
  EXPECT_EQ(info.status, "offline");
  EXPECT_EQ(info.adapter_name, "mock-shell");
  EXPECT_EQ(info.owner, "ferrin");
  // No close notice for a shell table without a close text.
  EXPECT_EQ(spool::count_pending(dir).value(), 0);
  auto take = drivehub::send_drive_take(transport::drive_socket_name(home.dir()), "ferrin",
                                        "mock-shell-0", "tok-1");
  ASSERT_TRUE(take.ok());
  // No frame is left to take: the slot was cleared.
  EXPECT_EQ(*take, std::nullopt);
}

// No pid file and no hub listens, so the kills and clears do nothing or fail unseen, and the
// record still turns offline.
TEST(BreakLink, WithoutHubsOrProcessItStillFlipsTheRecord) {
  testutil::TestHome home;
  const fs::path dir = home.add_shell("ferrin", "mock-shell-0", "Lookout");
  write_file(dir / "link.token", "tok");
  Result<bool, std::string> r = break_link(home.home(), "ferrin", "mock-shell-0", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_FALSE(fs::exists(dir / "link.token"));
  shellinfo::ShellInfo info = record_of(dir);
  EXPECT_EQ(info.status, "offline");
  // Only the status changes; the alias loaded with the record is saved back as it was.
  EXPECT_EQ(info.alias, "Lookout");
}

// The waits of a link break: the real liveness probe, a virtual clock.
struct RealProbe : FakeWaits {
  RealProbe() {
    // The timeout argument is ignored and liveness comes from the system at once, while the clock
    // stays virtual.
    alive = [](uint32_t pid, milliseconds) { return platform::process_alive(pid); };
  }
};

// Each value is unparseable, zero, or a pid other than a shell's, and the bystander sleeper must
// outlive all of them.
TEST(BreakLink, PidFilesThatNameNoShellEndNothingElse) {
  if (auto why = testutil::no_tree_kill()) GTEST_SKIP() << *why;
  const std::string self = std::to_string(platform::current_pid());
  const std::string values[] = {"-1",    "0",  "1",     "4294967295", "2147483648",
                                "12abc", self, " 1 \n", "",           "99999999999"};
  testutil::Sleeper bystander;
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    // Only a process that survives the kill (ours, or init when the test
    // runs as root) keeps the after-kill check going for its 40 rounds.
    const std::optional<uint32_t> parsed = link::parse_pid(v);
    // A pid that is alive before the break is expected to outlive the kill.
    const bool survives = parsed && *parsed != 0 && platform::process_alive(*parsed);
    testutil::TestHome home;
    const fs::path dir = home.add_shell("ferrin", "mock-shell-0");
    write_file(dir / "shell.pid", v);
    write_file(dir / "waker.pid", v);
    write_file(dir / "link.token", "tok");
    RealProbe probe;
    const manifest::Shell shell_table = scenario_shell();
    Result<bool, std::string> r =
        break_link(home.home(), "ferrin", "mock-shell-0", shell_table, probe.waits());
    ASSERT_TRUE(r.ok()) << r.error();
    // The kill stays with the pid named in the file and never reaches an unrelated process.
    EXPECT_TRUE(bystander.alive());
    for (const char* f : {"shell.pid", "link.token", "waker.pid"}) {
      EXPECT_FALSE(fs::exists(dir / f)) << f;
    }
    EXPECT_EQ(record_of(dir).status, "offline");
    // No process id: no nudge, no test, no wait. A process id: a nudge before
    // the first test; then, for a live process, the (zero) grace; then the
    // after-kill rounds until the process is found gone.
    std::vector<std::string> want;
    // A parsed nonzero pid always gets its nudge and first test; zero is treated as no pid.
    if (parsed && *parsed != 0) {
      want = {"nudge", "alive"};
      if (survives) {
        // Two clock readings for the zero grace, then every after-kill round nudges, tests and
        // sleeps 50 ms, because the process never goes.
        want.insert(want.end(), {"now", "now"});
        for (int i = 0; i < kAfterKillRounds; ++i) {
          want.insert(want.end(), {"nudge", "alive", "sleep 50"});
        }
      } else {
        // The process is already gone, so one round after the kill finds it dead and the rounds
        // stop.
        want.insert(want.end(), {"nudge", "alive"});
      }
    }
    EXPECT_EQ(probe.log, want);
  }
}

TEST(BreakLink, ADeadShellGetsNoNoticeAndNoGrace) {
  if (auto why = testutil::no_tree_kill()) GTEST_SKIP() << *why;
  testutil::TestHome home;
  const fs::path dir = home.add_shell("ferrin", "mock-shell-0");
  uint32_t dead_pid = 0;
  {
    // The sleeper is killed and reaped inside this scope, leaving a pid that names no live shell.
    testutil::Sleeper gone;
    dead_pid = gone.pid();
    ASSERT_TRUE(platform::kill_process_tree(dead_pid).ok());
    ASSERT_TRUE(gone.ends());  // the kill does not wait for the end
  }
  write_file(dir / "shell.pid", std::to_string(dead_pid));
  write_file(dir / "link.token", "tok");
  manifest::Shell shell_table = scenario_shell();
  shell_table.pre_close = "bye";
  // A close text and a 5000 ms grace are set, so their absence shows that the liveness test alone
  // decides.
  shell_table.close_timeout_ms = 5000;
  RealProbe probe;
  Result<bool, std::string> r =
      break_link(home.home(), "ferrin", "mock-shell-0", shell_table, probe.waits());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(probe.count("now"), 0);    // no grace
  // The second test is the first after-kill round, which finds the process gone at once.
  EXPECT_EQ(probe.count("alive"), 2);  // the first test, and one after the kill
  EXPECT_EQ(spool::count_pending(dir).value(), 0);
}

TEST(BreakLink, ALiveShellWithACloseTextGetsASignedNoticeAndItsGrace) {
  if (auto why = testutil::no_tree_kill()) GTEST_SKIP() << *why;
  // A newline becomes <br>, "<" is escaped, and an empty text still yields an event. None of these
  // receipt kinds is stdin, so the notice is only spooled.
  const struct {
    std::optional<manifest::CommandReceipt> receipt;
    std::string pre_close;
    std::string event;
  } cases[] = {
      {std::nullopt, "bye\nnow", R"(<EVENT type="shell_close" from="ferrin">bye<br>now</EVENT>)"},
      {manifest::CommandReceipt::kHttp, "a<b",
       R"(<EVENT type="shell_close" from="ferrin">a&lt;b</EVENT>)"},
      {manifest::CommandReceipt::kRelay, "", R"(<EVENT type="shell_close" from="ferrin"></EVENT>)"},
  };
  for (const auto& c : cases) {
    testutil::TestHome home;
    RunningShell shell(home);
    const fs::path& dir = shell.dir;
    // The whitespace around the token is trimmed: the expected signature below is keyed with
    // "tok-1".
    write_file(dir / "link.token", "  tok-1 \r\n");
    manifest::Shell shell_table = scenario_shell();
    shell_table.pre_close = c.pre_close;
    shell_table.command_receipt = c.receipt;
    shell_table.close_timeout_ms = 200;
    FakeWaits fake;  // the shell keeps running through its grace
    Result<bool, std::string> r =
        break_link(home.home(), "ferrin", "mock-shell-0", shell_table, fake.waits());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(shell.process.ends());
    // FakeWaits keeps the shell alive, so the 200 ms grace runs out as 200 / 50 = 4 sleeps, then
    // 40 after-kill rounds follow.
    EXPECT_EQ(fake.count("sleep 50"), 4 + 40);  // the whole grace, then the after-kill rounds

    auto rows = spool::take_pending(dir);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    const spool::SpoolMessage& row = rows->front();
    // An empty sender marks the notice as coming from the system, not from a shell.
    EXPECT_EQ(row.from_id, "");
    // The body is the hex HMAC-SHA256 of the event, keyed with the SHA-256 of the trimmed token,
    // then a space and the event itself.
    EXPECT_EQ(row.body, crypto::hmac_sha256_hex(crypto::sha256("tok-1"), c.event) + " " + c.event);
    ASSERT_GT(row.body.size(), 65u);
    // Exactly 64 hex digits come before the separating space.
    EXPECT_EQ(row.body.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_EQ(row.body.find('\n'), std::string::npos);
  }
}

TEST(BreakLink, NoTokenMeansNoNoticeButTheGraceStillApplies) {
  if (auto why = testutil::no_tree_kill()) GTEST_SKIP() << *why;
  // nullptr writes no link.token at all; " \n" trims to an empty token. Both must send nothing.
  for (const char* token : {static_cast<const char*>(nullptr), " \n"}) {
    testutil::TestHome home;
    RunningShell shell(home);
    const fs::path& dir = shell.dir;
    if (token) write_file(dir / "link.token", token);
    manifest::Shell shell_table = scenario_shell();
    shell_table.pre_close = "bye";
    shell_table.close_timeout_ms = 100;
    FakeWaits fake;
    ASSERT_TRUE(break_link(home.home(), "ferrin", "mock-shell-0", shell_table, fake.waits()).ok());
    // 100 ms of grace is 2 sleeps of 50 ms, plus the 40 after-kill rounds.
    EXPECT_EQ(fake.count("sleep 50"), 2 + 40);
    EXPECT_EQ(spool::count_pending(dir).value(), 0);
  }
}

TEST(BreakLink, AStdinShellHasItsNoticeTypedInBeforeTheGrace) {
  if (auto why = testutil::no_tree_kill()) GTEST_SKIP() << *why;
  testutil::TestHome home;
  // A daemon that answers and a broker serving the shell.
  testutil::InProcessDaemon daemon(home.dir());
  RunningShell shell(home);
  const fs::path& dir = shell.dir;
  write_file(dir / "link.token", "tok-1");
  manifest::Shell shell_table = stdin_shell();
  shell_table.close_timeout_ms = 50;

  std::atomic<bool> applied_sent{false};
  testutil::FakeBroker broker(transport::broker_socket_name(home.dir()));
  // The broker script: list the sessions and answer with session 9 at this shell's endpoint,
  // expect a control subscription, read the input operation that asks for an ack, then confirm it
  // applied.
  broker.serve_in_background([&](testutil::FakeBroker& b) {
    EXPECT_TRUE(b.expect("sessions", "null"));
    EXPECT_TRUE(
        b.send("sessions-reply",
               R"({"sessions":[{"session_id":9,"endpoint":"ferrin/shells/mock-shell-0"}]})"));
    EXPECT_TRUE(b.expect("subscribe", R"({"session_id":9,"from_seq":0,"intent":"control"})"));
    auto input = b.read_body();
    ASSERT_TRUE(input.ok());
    EXPECT_NE(input->find(R"("kind":"input")"), std::string::npos) << *input;
    EXPECT_NE(input->find(R"("op_id":1,"ack":true)"), std::string::npos) << *input;
    EXPECT_TRUE(b.send("applied", R"({"session_id":9,"op_id":1,"applied_now":true})"));
    // Set only after the confirmation has been sent.
    applied_sent = true;
  });

  // The grace starts with its first reading of the clock.
  struct GraceWatch : FakeWaits {
    const std::atomic<bool>* applied_sent = nullptr;
    bool delivered_before_grace = false;
    TimePoint now() override {
      // The first clock reading starts the grace. Sampling the flag there shows whether delivery
      // finished before the grace began.
      if (count("now") == 0) delivered_before_grace = applied_sent->load();
      return FakeWaits::now();
    }
  } fake;
  fake.applied_sent = &applied_sent;
  Result<bool, std::string> r =
      break_link(home.home(), "ferrin", "mock-shell-0", shell_table, fake.waits());
  broker.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fake.delivered_before_grace);
  // The confirmed delivery took the notice off the spool.
  EXPECT_EQ(spool::count_pending(dir).value(), 0);  // typed in and confirmed
}

TEST(BreakLink, AFailedDeliveryLeavesTheNoticePendingAndGoesOn) {
  if (auto why = testutil::no_tree_kill()) GTEST_SKIP() << *why;
  testutil::TestHome home;
  testutil::InProcessDaemon daemon(home.dir());
  RunningShell shell(home);
  const fs::path& dir = shell.dir;
  write_file(dir / "link.token", "tok-1");
  const manifest::Shell shell_table = stdin_shell();
  FakeWaits fake;
  // No broker listens: the delivery fails, the link break does not.
  Result<bool, std::string> r =
      break_link(home.home(), "ferrin", "mock-shell-0", shell_table, fake.waits());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(spool::count_pending(dir).value(), 1);
  EXPECT_TRUE(shell.process.ends());
}

TEST(BreakLink, AnEphemeralShellIsRemovedByItsIdOnly) {
  testutil::TestHome home;
  manifest::Shell shell_table = scenario_shell();
  shell_table.ephemeral = true;
  // Another shell whose alias is this shell's id must survive either way.
  const fs::path other = home.add_shell("ferrin", "other", "mock-shell-0");

  Result<bool, std::string> missing =
      break_link(home.home(), "ferrin", "mock-shell-0", shell_table);
  ASSERT_FALSE(missing.ok());
  // No folder has that id yet, so removal fails NotFound and the alias holder is left alone.
  EXPECT_EQ(missing.error(), R"(ephemeral teardown: NotFound("mock-shell-0"))");
  EXPECT_TRUE(fs::exists(other / "info.json"));

  const fs::path dir = home.add_shell("ferrin", "mock-shell-0");
  write_file(dir / "link.token", "tok");
  Result<bool, std::string> removed =
      break_link(home.home(), "ferrin", "mock-shell-0", shell_table);
  ASSERT_TRUE(removed.ok()) << removed.error();
  // False reports that the ephemeral shell was removed rather than flipped offline.
  EXPECT_FALSE(*removed);
  EXPECT_FALSE(fs::exists(dir));
  // The other shell's record is untouched and still shows its status of online.
  EXPECT_EQ(record_of(other).status, "online");
}

TEST(BreakLink, ErrorTextsOfTheRecordStep) {
  testutil::TestHome home;
  // No record at all.
  const fs::path bare = home.shell_dir("ferrin", "bare-0");
  fs::create_directories(bare);
  write_file(bare / "link.token", "tok");
  Result<bool, std::string> unreadable = break_link(home.home(), "ferrin", "bare-0", std::nullopt);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "bare-0: shell record unreadable at close");
  // The pid, token, kill and clear steps ran before the record failed to load.
  EXPECT_FALSE(fs::exists(bare / "link.token"));  // the earlier steps took effect

  // Names that cannot be folder names touch nothing.
  Result<bool, std::string> bad = break_link(home.home(), "..", "mock-shell-0", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), R"(invalid shell name: ".."/"mock-shell-0")");
}

TEST(BreakLink, ErrorTextsOfReadOnlyShellFolders) {
#ifdef _WIN32
  GTEST_SKIP() << "read-only folders are POSIX mode bits; Wine does not enforce Windows ACLs";
#endif
  testutil::TestHome home;
  // What the store makes is its owner's alone: let an unprivileged user
  // through the folders down to a shell and read its files.
  auto open_to_others = [&](const fs::path& shell) {
    constexpr fs::perms kRead = fs::perms::group_read | fs::perms::others_read;
    constexpr fs::perms kThrough = fs::perms::group_exec | fs::perms::others_exec;
    for (const fs::directory_entry& e : fs::directory_iterator(shell)) {
      fs::permissions(e.path(), kRead, fs::perm_options::add);
    }
    // Stops below the owlery's parent, which gets pass-through rights only.
    for (fs::path p = shell; p != home.owlery().parent_path(); p = p.parent_path()) {
      fs::permissions(p, kRead | kThrough, fs::perm_options::add);
    }
    fs::permissions(home.owlery().parent_path(), kThrough, fs::perm_options::add);
  };
  // A record that cannot be replaced.
  const fs::path dir = home.add_shell("ferrin", "mock-shell-0");
  open_to_others(dir);
  // No one can write in the shell folder, so saving the record cannot replace it.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Starts as an error, so a call that never ran cannot pass.
  Result<bool, std::string> r = err(std::string());
  testutil::as_unprivileged(
      [&] { r = break_link(home.home(), "ferrin", "mock-shell-0", std::nullopt); });
  // Owner rights are restored before any assertion can end the test, so the folder can still be
  // changed and removed afterward.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("flip offline: ", 0), 0u) << r.error();
  // The failed save left the old record and its status in place.
  EXPECT_EQ(record_of(dir).status, "online");

  // An ephemeral shell whose folder cannot be removed.
  manifest::Shell ephemeral = scenario_shell();
  ephemeral.ephemeral = true;
  const fs::path pinned = home.add_shell("wren", "mock-shell-1");
  open_to_others(pinned);
  const fs::path shells = pinned.parent_path();
  // Taking write rights off the shells folder keeps the shell folder from being deleted out of it.
  fs::permissions(shells, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  testutil::as_unprivileged(
      [&] { r = break_link(home.home(), "wren", "mock-shell-1", ephemeral); });
  fs::permissions(shells, fs::perms::owner_all, fs::perm_options::add);
  ASSERT_FALSE(r.ok());
  // The removal error is reported with PermissionDenied as its kind.
  EXPECT_EQ(r.error().rfind("ephemeral teardown: Io(IoError { kind: PermissionDenied, ", 0), 0u)
      << r.error();
  EXPECT_TRUE(fs::exists(pinned));
}

}  // namespace
}  // namespace qor::shellhost
