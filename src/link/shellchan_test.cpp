/*
 * Tests the shell message helpers against a temporary home, with each broker conversation scripted
 * in a FakeBroker that runs on a background thread while the delivery runs on the test thread. The
 * DeliveryTest fixture queues rows through spool_message, runs deliver_via_broker on one shell,
 * and then checks the spool's pending count. Since the script runs alongside the delivery, a
 * pending count taken inside a script shows the spool mid-delivery. Most error checks compare only
 * the prefix that names the failed step, because the system's part of the text varies.
 */
#include "link/shellchan.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "broker/fake_broker_testutil.h"
#include "common/sha256.h"
#include "launch/host.h"
#include "launch/launch_testutil.h"
#include "link/break_link_testutil.h"
#include "store/spool.h"
#include "testutil/socket.h"
#include "wire/codec.h"
#include "wire/transport.h"

namespace qor::shellchan {
namespace {

namespace fs = std::filesystem;
using testutil::FakeBroker;

// The value shell_endpoint gives for owner "ferrin" and shell "mock-shell-0".
const char kEndpoint[] = "ferrin/shells/mock-shell-0";
// Sessions 3 and 4 both carry the shell's endpoint, so an attach to session 3 shows that the first
// match is taken; session 2 has another endpoint and is skipped.
const char kSessions[] = R"({"sessions":[{"session_id":2,"endpoint":"ferrin/shells/other"},)"
                         R"({"session_id":3,"endpoint":"ferrin/shells/mock-shell-0"},)"
                         R"({"session_id":4,"endpoint":"ferrin/shells/mock-shell-0"}]})";

TEST(ShellChan, NoticeParts) {
  EXPECT_EQ(shell_endpoint("ferrin", "mock-shell-0"), kEndpoint);
  // The quote in the owner, the CR LF pair, the ampersand and the angle brackets of the body all
  // come out escaped, so the event stays one line.
  EXPECT_EQ(
      shell_close_event("fe\"rrin", "bye\r\nnow & <then>"),
      R"(<EVENT type="shell_close" from="fe&quot;rrin">bye<br>now &amp; &lt;then&gt;</EVENT>)");
  // The key is derived the way the close notice in shellhost derives it: the SHA-256 of the link
  // token.
  const std::array<unsigned char, 32> key = crypto::sha256("tok-1");
  const std::string event = shell_close_event("ferrin", "bye");
  const std::string line = signed_line(key, event);
  EXPECT_EQ(line, crypto::hmac_sha256_hex(key, event) + " " + event);
  // 64 hex digits for the 32-byte HMAC, one blank, then the event, with no line break.
  EXPECT_EQ(line.size(), 64 + 1 + event.size());
}

TEST(ShellChan, SpoolMessageQueuesWithAnEmptySender) {
  testutil::TestHome home;
  // A body with a line break is stored as it is, and the sender id is empty.
  ASSERT_TRUE(spool_message(home.shell("ferrin", "mock-shell-0"), "a\nb").ok());
  const fs::path dir = home.shell_dir("ferrin", "mock-shell-0");
  auto rows = spool::take_pending(dir);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].from_id, "");
  EXPECT_EQ((*rows)[0].body, "a\nb");
  // Queueing also leaves this marker file in the shell folder.
  EXPECT_TRUE(fs::exists(dir / ".has-messages"));

  // A spool that cannot be opened.
  const fs::path broken = home.shell_dir("ferrin", "broken-0") / "spool.db";
  // A directory in the place of spool.db makes the database impossible to open.
  fs::create_directories(broken);
  Result<void, std::string> r = spool_message(home.shell("ferrin", "broken-0"), "x");
  ASSERT_FALSE(r.ok());
  // SQLite's text, then the database and the system's reason.
  const std::string want = "spool: unable to open database file (" + broken.string() + ": ";
  // rfind with position 0 tests only for the prefix, since the system's reason follows it.
  EXPECT_EQ(r.error().rfind(want, 0), 0u) << r.error();
}

class DeliveryTest : public testing::Test {
 protected:
  fs::path dir() const { return home_.shell_dir("ferrin", "mock-shell-0"); }
  void queue(const std::string& body) {
    ASSERT_TRUE(spool_message(home_.shell("ferrin", "mock-shell-0"), body).ok());
  }
  // Counts the rows not yet marked delivered.
  int64_t pending() const { return spool::count_pending(dir()).value(); }
  Result<uint64_t, std::string> deliver(const std::string& socket) {
    return deliver_via_broker(socket, home_.shell("ferrin", "mock-shell-0"));
  }
  // The broker's side up to the first row, "hi", typed in: the session list,
  // the attach to session 3, the input.
  static void expect_first_row(FakeBroker& b) {
    EXPECT_TRUE(b.expect("sessions", "null"));
    EXPECT_TRUE(b.send("sessions-reply", kSessions));
    // The first session with the shell's endpoint is the one attached.
    EXPECT_TRUE(b.expect("subscribe", R"({"session_id":3,"from_seq":0,"intent":"control"})"));
    // The first row is typed as one line, with its row id 1 as op_id and a confirmation requested.
    EXPECT_TRUE(b.expect("input", R"({"session_id":3,"data_b64":"aGkK","op_id":1,"ack":true})"));
  }

  testutil::TestHome home_;
};

TEST_F(DeliveryTest, AnEmptySpoolContactsNoBroker) {
  // Nothing listens on this name; an empty spool still gives 0 because the broker is never
  // contacted.
  auto r = deliver(testutil::unique_socket_name("no-broker"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 0u);
}

TEST_F(DeliveryTest, RowsGoOneAtATimeEachMarkedWhenConfirmed) {
  queue("hi");
  queue("yo");
  FakeBroker broker;
  broker.serve_in_background([&](FakeBroker& b) {
    expect_first_row(b);
    // Both rows are still pending: a row is marked only after its confirmation arrives.
    EXPECT_EQ(pending(), 2);
    // Output and confirmations of other operations are passed over.
    EXPECT_TRUE(b.send("output", R"({"session_id":3,"seq":0,"data_b64":"aGkK"})"));
    // A confirmation for op 7 matches no row and is passed over.
    EXPECT_TRUE(b.send("applied", R"({"session_id":3,"op_id":7,"applied_now":true})"));
    // applied_now false still confirms op 1, so row 1 is marked and row 2 follows.
    EXPECT_TRUE(b.send("applied", R"({"session_id":3,"op_id":1,"applied_now":false})"));
    EXPECT_TRUE(b.expect("input", R"({"session_id":3,"data_b64":"eW8K","op_id":2,"ack":true})"));
    EXPECT_EQ(pending(), 1);
    // The session id does not match, yet row 2 is confirmed, since only the op id is compared.
    EXPECT_TRUE(b.send("applied", R"({"session_id":99,"op_id":2,"applied_now":true})"));
    // With no rows left, the client closes its connection.
    EXPECT_TRUE(b.expect_closed());
  });
  auto r = deliver(broker.name());
  broker.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(pending(), 0);

  // Nothing left: the next delivery does not call.
  auto again = deliver(broker.name());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0u);
}

TEST_F(DeliveryTest, StopsOnTheEventsThatEndADelivery) {
  // Each case is one event arriving before row 1 is confirmed, paired with the error prefix it
  // must produce.
  const struct {
    const char* kind;  // nullptr: the broker closes
    const char* payload;
    std::string want;
  } cases[] = {
      {"exit", R"({"session_id":42,"code":0})", "shell binary exited mid-delivery"},
      {"error", R"({"message":"session gone"})", "broker error: session gone"},
      {"output", R"({"session_id":3,"seq":5,"data_b64":""})", "read: output gap: got seq 5 want 0"},
      {"applied", R"({"session_id":3,"op_id":"x"})", "read: "},
      {nullptr, nullptr, "read: "},
  };
  queue("hi");
  queue("yo");
  // The same two rows serve every case, because a failed delivery marks nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    FakeBroker broker;
    broker.serve_in_background([&](FakeBroker& b) {
      expect_first_row(b);
      if (c.kind) {
        EXPECT_TRUE(b.send(c.kind, c.payload));
      } else {
        b.close();
      }
      // The unconfirmed row is never followed by the next one.
      EXPECT_TRUE(b.expect_closed());
    });
    auto r = deliver(broker.name());
    broker.join();
    ASSERT_FALSE(r.ok());
    // A prefix comparison, as the read errors go on with parser or system text.
    EXPECT_EQ(r.error().substr(0, c.want.size()), c.want);
    EXPECT_EQ(pending(), 2);
  }
}

TEST_F(DeliveryTest, ErrorTextsOfTheStepsBeforeTheRows) {
  queue("hi");
  {
    // The connect fails first, while a row is still queued.
    auto r = deliver(testutil::unique_socket_name("no-broker"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("broker connect: ", 0), 0u) << r.error();
  }
  {
    FakeBroker broker;
    broker.serve_in_background([](FakeBroker& b) {
      EXPECT_TRUE(b.expect("sessions", "null"));
      EXPECT_TRUE(b.send("error", R"({"message":"not allowed"})"));
    });
    auto r = deliver(broker.name());
    broker.join();
    ASSERT_FALSE(r.ok());
    // An error reply to the session list becomes "sessions: " followed by its message.
    EXPECT_EQ(r.error(), "sessions: not allowed");
  }
  {
    FakeBroker broker;
    broker.serve_in_background([](FakeBroker& b) {
      EXPECT_TRUE(b.expect("sessions", "null"));
      EXPECT_TRUE(
          b.send("sessions-reply",
                 R"({"sessions":[{"session_id":2,"endpoint":"ferrin/shells/mock-shell-0/"}]})"));
      EXPECT_TRUE(b.expect_closed());
    });
    auto r = deliver(broker.name());
    broker.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no broker session for ferrin/shells/mock-shell-0 (shell offline?)");
  }
  // No step before the rows marks anything, so the one row is still pending.
  EXPECT_EQ(pending(), 1);
}

// A broker that answers the session list and then stops taking requests:
// after the list (attach fails) or after the subscribe (the row fails).
void serve_until_refusing(platform::LocalListener& listener, bool after_subscribe) {
  // Accepts a single client and reads its hello in the Brain role before the session request.
  auto conn = listener.accept();
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(transport::read_hello(*conn, frame::Role::Brain).ok());
  auto sessions = codec::read_envelope(*conn);
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(sessions->kind, "sessions");
  if (after_subscribe) {
    ASSERT_TRUE(codec::write_envelope(
                    *conn, frame::Envelope::make("sessions-reply", Json::parse(kSessions)))
                    .ok());
    auto subscribe = codec::read_envelope(*conn);
    ASSERT_TRUE(subscribe.ok());
    EXPECT_EQ(subscribe->kind, "subscribe");
    testutil::stop_reading(*conn);  // the client's next write fails
  } else {
    // Reading stops before the reply, so the client's subscribe write is the one that fails.
    testutil::stop_reading(*conn);
    ASSERT_TRUE(codec::write_envelope(
                    *conn, frame::Envelope::make("sessions-reply", Json::parse(kSessions)))
                    .ok());
  }
  // Ends the stream so the client sees a close instead of waiting.
  conn->shutdown_write();
}

TEST_F(DeliveryTest, ErrorTextsOfAttachAndSend) {
#ifdef _WIN32
  GTEST_SKIP() << "a named pipe cannot stop reading and go on writing";
#endif
  // A row larger than the socket's buffer cannot slip out before the refusal.
  queue(std::string(4 << 20, 'r'));
  for (bool after_subscribe : {false, true}) {
    const std::string name = testutil::unique_socket_name("refusing-broker");
    auto listener = platform::bind_local(name);
    ASSERT_TRUE(listener.ok());
    std::thread server([&] { serve_until_refusing(*listener, after_subscribe); });
    auto r = deliver(name);
    server.join();
    ASSERT_FALSE(r.ok());
    // Refusing before the subscribe fails the attach; refusing after it fails the write of row 1.
    const std::string want = after_subscribe ? "send row 1: " : "attach: ";
    EXPECT_EQ(r.error().rfind(want, 0), 0u) << r.error();
    EXPECT_EQ(pending(), 1);
  }
}

TEST_F(DeliveryTest, ErrorTextsOfTheSpool) {
  queue("hi");
  FakeBroker broker;
  broker.serve_in_background([&](FakeBroker& b) {
    expect_first_row(b);
    // The spool goes away while the row is typed in.
    for (const char* f : {"spool.db", "spool.db-wal", "spool.db-shm"}) fs::remove(dir() / f);
    // The directory stops the spool from reopening, so marking row 1 fails after its confirmation.
    fs::create_directory(dir() / "spool.db");
    EXPECT_TRUE(b.send("applied", R"({"session_id":3,"op_id":1,"applied_now":true})"));
  });
  auto r = deliver(broker.name());
  broker.join();
  ASSERT_FALSE(r.ok());
  // SQLite's text, then the database and the system's reason.
  const std::string cause = "unable to open database file (" + (dir() / "spool.db").string();
  EXPECT_EQ(r.error().rfind("mark delivered: " + cause, 0), 0u) << r.error();

  // The next delivery fails while reading the spool, before any connect, so no broker is needed.
  auto peek = deliver(testutil::unique_socket_name("no-broker"));
  ASSERT_FALSE(peek.ok());
  EXPECT_EQ(peek.error().rfind("peek spool: " + cause, 0), 0u) << peek.error();
}

TEST_F(DeliveryTest, TheDaemonStartComesFirst) {
  // A daemon that answers at once; an empty spool then needs no broker.
  testutil::FakeWorld up;
  up.home = home_.home();
  // The daemon answers the first probe, so exactly one probe is made.
  up.up_at_probe = 1;
  auto none = deliver_pending(up.host(), home_.shell("ferrin", "mock-shell-0"));
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(up.probes, 1);

  // No daemon, and none can be started: nothing further is tried.
  queue("hi");
  testutil::FakeWorld down;
  down.home = home_.home();
  // The program to start cannot be found; its message becomes the error text after "daemon start:
  // ".
  down.exe = err(IoError(IoKind::kNotFound, "no exe"));
  auto r = deliver_pending(down.host(), home_.shell("ferrin", "mock-shell-0"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "daemon start: no exe");
  // Delivery is never tried, so the row stays queued.
  EXPECT_EQ(pending(), 1);
}

}  // namespace
}  // namespace qor::shellchan
