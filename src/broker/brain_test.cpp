/*
 * Drives BrainClient against a FakeBroker over a real local socket. The fixture connects a client
 * and has the broker accept it. Each test then queues broker envelopes with send or send_raw, and
 * checks the events and errors that come out and the request envelopes the broker reads through
 * expect. The tests cover the wire form of requests, kind dispatch, payload errors, and the
 * sequence cursors up to the top uint64 value. They also cover direct versus reader-thread reading
 * with deadlines, and closing from either side.
 */
#include "broker/brain.h"

#include <gtest/gtest.h>

#include "broker/fake_broker_testutil.h"
#include "testutil/wait.h"
#include "wire/raw_wire_testutil.h"

namespace qor::brain {
namespace {

using testutil::FakeBroker;
// The largest uint64_t, used to check that sequence numbers and op ids reach the wire and the
// cursors without overflow.
constexpr uint64_t kMax = 18446744073709551615ull;

// "Kind: message" of a failed result, or "ok".
template <class T>
std::string outcome(const IoResult<T>& r) {
  // io_kind_name lets expectations read as "NotFound: no active session".
  if (r) return "ok";
  return std::string(io_kind_name(r.error().kind)) + ": " + r.error().message;
}

// A client connected to a fake broker that has accepted it and read its
// hello. The broker closes its end first, so the client's close wait ends.
class BrainClientTest : public testing::Test {
 protected:
  void SetUp() override {
    auto c = BrainClient::connect(broker_.name(), now_ms());
    ASSERT_TRUE(c.ok()) << c.error().message;
    // Kept in an optional so a test can destroy the client early with reset.
    client_.emplace(std::move(c).value());
    ASSERT_TRUE(broker_.accept());
  }
  void TearDown() override { broker_.close(); }

  // The next event, which must be a T.
  template <class T>
  std::optional<T> next_as() {
    // A read error or a different variant is reported as a test failure and yields nothing, so
    // callers can assert on the optional.
    auto e = client_->next_event();
    if (!e) {
      ADD_FAILURE() << "next_event: " << e.error().message;
      return std::nullopt;
    }
    const T* p = e->template get<T>();
    if (!p) {
      ADD_FAILURE() << "other event, index " << e->value.index();
      return std::nullopt;
    }
    return *p;
  }

  std::string next_error() {
    auto e = client_->next_event();
    // A successful event is turned into text too, so an EXPECT_EQ on an error message fails
    // readably when an event arrives instead.
    return e ? "an event, index " + std::to_string(e->value.index()) : outcome(e);
  }

  // "aGk=" decodes to "hi"; callers pass other Base64 to test empty or bad data.
  std::string output(uint64_t session, uint64_t seq, const char* b64 = "aGk=") {
    return R"({"session_id":)" + std::to_string(session) + R"(,"seq":)" + std::to_string(seq) +
           R"(,"data_b64":")" + b64 + R"("})";
  }

  FakeBroker broker_;
  std::optional<BrainClient> client_;
};

TEST_F(BrainClientTest, RequestsOnTheWire) {
  // Input before any attach is refused and sends nothing.
  EXPECT_EQ(outcome(client_->input(1, "x", false)), "NotFound: no active session");

  // attach sends a subscribe with intent control and no "by".
  ASSERT_TRUE(client_->attach(7, 0).ok());
  EXPECT_TRUE(broker_.expect("subscribe", R"({"session_id":7,"from_seq":0,"intent":"control"})"));
  EXPECT_EQ(client_->active_session(), 7u);

  // subscribe names the subscriber when given and leaves the active session.
  ASSERT_TRUE(client_->subscribe(8, 3, msg::AttachIntent::kViewer, "me").ok());
  EXPECT_TRUE(
      broker_.expect("subscribe", R"({"session_id":8,"from_seq":3,"intent":"viewer","by":"me"})"));
  // kMax must appear as its full decimal digits in the JSON.
  ASSERT_TRUE(client_->subscribe(9, kMax, msg::AttachIntent::kTake, std::nullopt).ok());
  EXPECT_TRUE(broker_.expect(
      "subscribe", R"({"session_id":9,"from_seq":18446744073709551615,"intent":"take"})"));

  ASSERT_TRUE(client_->input(5, "hi\n", false).ok());
  EXPECT_TRUE(
      broker_.expect("input", R"({"session_id":7,"data_b64":"aGkK","op_id":5,"ack":false})"));
  // Empty data encodes to an empty Base64 string.
  ASSERT_TRUE(client_->input_acked(kMax, "").ok());
  EXPECT_TRUE(broker_.expect(
      "input", R"({"session_id":7,"data_b64":"","op_id":18446744073709551615,"ack":true})"));
  // The bytes 0x00 0xFF give "AP8=", so binary data passes unchanged.
  ASSERT_TRUE(client_->input_acked(6, std::string("\0\xff", 2)).ok());
  EXPECT_TRUE(
      broker_.expect("input", R"({"session_id":7,"data_b64":"AP8=","op_id":6,"ack":true})"));

  ASSERT_TRUE(client_->send("ping", nullptr).ok());
  // A null payload is written as the JSON literal null.
  EXPECT_TRUE(broker_.expect("ping", "null"));
}

TEST_F(BrainClientTest, SessionsSkipsOtherEventsAndReportsBrokerErrors) {
  // The replies are queued before the request is sent. sessions() consumes the size event and the
  // unknown pong before it reaches the reply.
  ASSERT_TRUE(broker_.send("size", R"({"session_id":1,"rows":24,"cols":80})"));
  ASSERT_TRUE(broker_.send("pong", "null"));
  // The second entry is given as the array [2] and still decodes to session 2.
  ASSERT_TRUE(broker_.send("sessions-reply",
                           R"({"sessions":[{"session_id":1,"endpoint":"o/shells/s"},[2]]})"));
  auto list = client_->sessions();
  ASSERT_TRUE(list.ok()) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].endpoint, "o/shells/s");
  EXPECT_EQ((*list)[1].session_id, 2u);
  // The request is checked afterwards because the broker's replies were already waiting.
  EXPECT_TRUE(broker_.expect("sessions", "null"));

  ASSERT_TRUE(broker_.send("error", R"({"message":"not allowed"})"));
  EXPECT_EQ(outcome(client_->sessions()), "Other: not allowed");
  EXPECT_TRUE(broker_.expect("sessions", "null"));

  // A reply that does not decode ends the wait with the decoder's message.
  ASSERT_TRUE(broker_.send("sessions-reply", R"({"sessions":null})"));
  // A reply that fails to decode ends sessions() at once instead of being skipped.
  EXPECT_EQ(outcome(client_->sessions()), "InvalidData: invalid type: null, expected a sequence");
  EXPECT_TRUE(broker_.expect("sessions", "null"));

  // With the broker gone the call fails, and the error kind differs per platform.
  broker_.close();
#ifdef _WIN32
  // A pipe whose server end is closed refuses the request itself.
  EXPECT_EQ(client_->sessions().error().kind, IoKind::kBrokenPipe);
#else
  EXPECT_EQ(client_->sessions().error().kind, IoKind::kUnexpectedEof);
#endif
}

TEST_F(BrainClientTest, EveryKindBecomesItsEvent) {
  // Each kind is paired with the variant index it must produce.
  const struct {
    const char* kind;
    const char* payload;
    size_t index;  // position of the variant in BrainEvent
  } cases[] = {
      {"output", R"({"session_id":1,"seq":0,"data_b64":""})", 0},
      {"spawned", R"({"session_id":1,"pid":42})", 1},
      {"exit", R"([1,-1])", 2},
      {"subscribed", R"({"session_id":1,"role":"viewer"})", 3},
      {"size", R"([1,24,80])", 4},
      {"displaced", R"({"session_id":1,"by":"x"})", 5},
      {"viewer_evicted", R"([1])", 6},
      {"applied", R"({"session_id":1,"op_id":3})", 7},
      {"net-status-reply", R"({"enabled":true})", 8},
      {"net-dialed", R"([5,"ab"])", 9},
      {"net-stream-opened", R"({"stream_id":1,"conn_id":2})", 10},
      {"net-sent", R"({"stream_id":1,"op_id":2})", 11},
      {"net-streams-reply", "{}", 12},
      {"sessions-reply", "[]", 13},
      {"pair-joined", R"({"ok":true})", 14},
      {"net-stream-data", R"({"stream_id":1,"seq":0,"data_b64":""})", 15},
      {"net-stream-eof", R"({"stream_id":1,"next_seq":1})", 16},
      {"net-presence-event", R"({"seq":0,"kind":"up","conn_id":1,"remote_id_hex":"ab"})", 17},
      {"error", R"({"message":"m"})", 18},
      {"Output", R"({"anything":1})", 19},
  };
  // All envelopes are queued first. Seq 0 matches the fresh output cursor, and the stream and
  // presence cursors start at whatever comes first, so none is skipped. "Output" differs from
  // "output" only in case and must come out as Unknown, index 19.
  for (const auto& c : cases) ASSERT_TRUE(broker_.send(c.kind, c.payload));
  for (const auto& c : cases) {
    auto e = client_->next_event();
    ASSERT_TRUE(e.ok()) << c.kind << ": " << e.error().message;
    EXPECT_EQ(e->value.index(), c.index) << c.kind;
  }
}

TEST_F(BrainClientTest, UnknownKindKeepsTheWholeEnvelope) {
  // A raw frame with a protocol_version of its own; Unknown must keep the kind, the version and
  // the payload.
  ASSERT_TRUE(broker_.send_raw(
      testutil::framed(R"({"kind":"pong","protocol_version":7,"payload":{"b":1,"a":[2]}})")));
  auto u = next_as<BrainEvent::Unknown>();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->envelope.kind, "pong");
  EXPECT_EQ(u->envelope.protocol_version, 7u);
  // The key order, b before a, is kept as received.
  EXPECT_EQ(dump_json(u->envelope.payload), R"({"b":1,"a":[2]})");
}

TEST_F(BrainClientTest, BadPayloadIsInvalidDataAndTheConnectionGoesOn) {
  // Each bad payload fails one next_event call with the decoder's text, and the fourth envelope
  // shows reading goes on after them.
  ASSERT_TRUE(broker_.send("applied", R"({"session_id":1})"));
  ASSERT_TRUE(broker_.send("subscribed", R"({"session_id":1,"role":4})"));
  ASSERT_TRUE(broker_.send("output", "null"));
  ASSERT_TRUE(broker_.send("exit", R"({"session_id":2,"code":null})"));
  EXPECT_EQ(next_error(), "InvalidData: missing field `op_id`");
  EXPECT_EQ(next_error(),
            "InvalidData: invalid value: integer `4`, expected variant index 0 <= i < 4");
  EXPECT_EQ(next_error(), "InvalidData: invalid type: null, expected struct OutputEvent");
  auto exit = next_as<BrainEvent::Exit>();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->session_id, 2u);
  // A null code decodes to an empty optional.
  EXPECT_EQ(exit->code, std::nullopt);
}

// Traces the single output cursor. attach sets next to 5. Seq 3 is below and skipped. Seq 5 is
// taken, so next is 6. Seq 7 is a gap and leaves next at 6. Session 9's seq 6 is taken on the
// shared cursor, so next is 7. Seq 7 with bad Base64 is counted before decoding fails, so next is
// 8. Seq 8 is then taken.
TEST_F(BrainClientTest, OutputNumberingAfterAttach) {
  ASSERT_TRUE(client_->attach(1, 5).ok());
  ASSERT_TRUE(broker_.expect("subscribe", R"({"session_id":1,"from_seq":5,"intent":"control"})"));
  ASSERT_TRUE(broker_.send("output", output(1, 3)));  // below: skipped
  ASSERT_TRUE(broker_.send("output", output(1, 5)));
  ASSERT_TRUE(broker_.send("output", output(1, 7)));          // gap
  ASSERT_TRUE(broker_.send("output", output(9, 6, "")));      // another session, next in line
  ASSERT_TRUE(broker_.send("output", output(1, 7, "aGl=")));  // bad Base64
  ASSERT_TRUE(broker_.send("output", output(1, 8, "AP8=")));

  auto first = next_as<BrainEvent::Output>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seq, 5u);
  EXPECT_EQ(first->data, "hi");
  EXPECT_EQ(next_error(), "InvalidData: output gap: got seq 7 want 6");
  auto other = next_as<BrainEvent::Output>();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->session_id, 9u);
  EXPECT_EQ(other->data, "");
  EXPECT_EQ(next_error(), "InvalidData: invalid last Base64 symbol 108, offset 2");
  // The bad chunk still counted: 8 is next.
  auto last = next_as<BrainEvent::Output>();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->seq, 8u);
  EXPECT_EQ(last->data, std::string("\0\xff", 2));
}

TEST_F(BrainClientTest, OutputNumberingStartsAtZeroWithoutAttach) {
  // Without attach the cursor starts at 0: seq 0 is taken, and seq 2 fails wanting 1.
  ASSERT_TRUE(broker_.send("output", output(3, 0)));
  ASSERT_TRUE(broker_.send("output", output(3, 2)));
  EXPECT_TRUE(next_as<BrainEvent::Output>());
  EXPECT_EQ(next_error(), "InvalidData: output gap: got seq 2 want 1");
}

// Stream 4 starts at 10, so 9 is skipped and 11 follows; 13 then fails wanting 12. Stream 5 goes
// on from 0 to 1 unaffected. The eof event carries no checked number and passes straight through.
TEST_F(BrainClientTest, StreamDataNumberingPerStream) {
  auto data = [](uint64_t stream, uint64_t seq) {
    return R"({"stream_id":)" + std::to_string(stream) + R"(,"seq":)" + std::to_string(seq) +
           R"(,"data_b64":"aQ=="})";
  };
  ASSERT_TRUE(broker_.send("net-stream-data", data(4, 10)));  // first of stream 4: any seq
  ASSERT_TRUE(broker_.send("net-stream-data", data(5, 0)));   // stream 5 numbers on its own
  ASSERT_TRUE(broker_.send("net-stream-data", data(4, 9)));   // below: skipped
  ASSERT_TRUE(broker_.send("net-stream-eof", R"({"stream_id":4,"next_seq":99})"));
  ASSERT_TRUE(broker_.send("net-stream-data", data(4, 11)));
  ASSERT_TRUE(broker_.send("net-stream-data", data(4, 13)));
  ASSERT_TRUE(broker_.send("net-stream-data", data(5, 1)));

  auto a = next_as<BrainEvent::NetStreamData>();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->stream_id, 4u);
  EXPECT_EQ(a->seq, 10u);
  EXPECT_EQ(a->data, "i");
  EXPECT_EQ(next_as<BrainEvent::NetStreamData>()->stream_id, 5u);
  EXPECT_EQ(next_as<BrainEvent::NetStreamEof>()->next_seq, 99u);
  EXPECT_EQ(next_as<BrainEvent::NetStreamData>()->seq, 11u);
  EXPECT_EQ(next_error(), "InvalidData: stream 4 gap: got seq 13 want 12");
  EXPECT_EQ(next_as<BrainEvent::NetStreamData>()->seq, 1u);
}

TEST_F(BrainClientTest, PresenceNumbering) {
  auto presence = [](uint64_t seq) {
    return R"({"seq":)" + std::to_string(seq) + R"(,"kind":"up","conn_id":1,"remote_id_hex":"ab"})";
  };
  // Presence starts at 2: 1 is skipped, 3 is taken, and 9 fails wanting 4.
  for (uint64_t seq : {2, 1, 3, 9}) ASSERT_TRUE(broker_.send("net-presence-event", presence(seq)));
  EXPECT_EQ(next_as<BrainEvent::NetPresence>()->seq, 2u);
  EXPECT_EQ(next_as<BrainEvent::NetPresence>()->seq, 3u);  // 1 skipped
  EXPECT_EQ(next_error(), "InvalidData: presence gap: got seq 9 want 4");
}

// After kMax is taken, every cursor is past the end. A repeat of kMax and a 0 both count as old
// and are skipped, for output, stream and presence alike. The size event shows that nothing else
// was returned.
TEST_F(BrainClientTest, LargestSequenceNumberDoesNotOverflow) {
  ASSERT_TRUE(client_->attach(1, kMax).ok());
  ASSERT_TRUE(broker_.expect(
      "subscribe", R"({"session_id":1,"from_seq":18446744073709551615,"intent":"control"})"));
  const std::string max = std::to_string(kMax);
  ASSERT_TRUE(broker_.send("output", output(1, kMax)));
  ASSERT_TRUE(broker_.send("output", output(1, kMax)));  // already seen
  ASSERT_TRUE(broker_.send("output", output(1, 0)));     // numbers below it: old
  ASSERT_TRUE(
      broker_.send("net-stream-data", R"({"stream_id":2,"seq":)" + max + R"(,"data_b64":""})"));
  ASSERT_TRUE(
      broker_.send("net-stream-data", R"({"stream_id":2,"seq":)" + max + R"(,"data_b64":""})"));
  ASSERT_TRUE(broker_.send("net-presence-event",
                           R"({"seq":)" + max + R"(,"kind":"k","conn_id":1,"remote_id_hex":""})"));
  ASSERT_TRUE(broker_.send("net-presence-event",
                           R"({"seq":)" + max + R"(,"kind":"k","conn_id":1,"remote_id_hex":""})"));
  ASSERT_TRUE(broker_.send("size", R"({"session_id":1,"rows":1,"cols":1})"));

  EXPECT_EQ(next_as<BrainEvent::Output>()->seq, kMax);
  EXPECT_EQ(next_as<BrainEvent::NetStreamData>()->seq, kMax);
  EXPECT_EQ(next_as<BrainEvent::NetPresence>()->seq, kMax);
  EXPECT_TRUE(next_as<BrainEvent::Size>());
}

TEST_F(BrainClientTest, DirectReadingReportsTheWireErrors) {
  // Malformed JSON inside a frame. Only the kind prefix is checked, because the message comes from
  // the JSON parser.
  ASSERT_TRUE(broker_.send_raw(testutil::framed("{")));
  // A bare length prefix announcing 16777217 bytes, which the read refuses as too large.
  ASSERT_TRUE(broker_.send_raw(testutil::length_prefix(16777217)));
  EXPECT_EQ(next_error().rfind("InvalidData: ", 0), 0u);
  EXPECT_EQ(next_error(), "InvalidData: frame too large: 16777217 bytes");
}

TEST_F(BrainClientTest, DirectReadingIgnoresTheDeadlineAndEndsWithTheStream) {
  ASSERT_TRUE(broker_.send("size", R"({"session_id":1,"rows":2,"cols":3})"));
  // Closing right after sending still lets the client read the queued size event.
  broker_.close();
  // A deadline long past is not applied in direct mode.
  auto e = client_->next_event_until(std::chrono::steady_clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_TRUE(e->get<BrainEvent::Size>());
  // Each read after the stream has ended fails the same way.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(client_->next_event().error().kind, IoKind::kUnexpectedEof);
}

TEST_F(BrainClientTest, ReaderThreadWithDeadline) {
  ASSERT_TRUE(client_->use_reader_thread().ok());
  // A second call succeeds and changes nothing.
  ASSERT_TRUE(client_->use_reader_thread().ok());  // already on

  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(20); };
  // With nothing queued, the 20 ms deadline passes and the call times out; the connection stays
  // usable.
  EXPECT_EQ(outcome(client_->next_event_until(soon())),
            "TimedOut: brain IPC read deadline elapsed");

  // Sending still works beside the reader.
  ASSERT_TRUE(client_->attach(2, 0).ok());
  EXPECT_TRUE(broker_.expect("subscribe", R"({"session_id":2,"from_seq":0,"intent":"control"})"));

  ASSERT_TRUE(broker_.send("output", output(2, 0)));
  auto e = client_->next_event_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_EQ(e->get<BrainEvent::Output>()->data, "hi");

  // A deadline already passed still takes what is waiting.
  ASSERT_TRUE(broker_.send("output", output(2, 1)));
  std::optional<IoResult<BrainEvent>> got;
  // Retried until the reader thread has queued the output. A deadline already in the past still
  // returns a waiting item instead of timing out.
  ASSERT_TRUE(testutil::eventually(
      [&] {
        auto r =
            client_->next_event_until(std::chrono::steady_clock::now() - std::chrono::seconds(1));
        if (!r && r.error().kind == IoKind::kTimedOut) return false;
        got.emplace(std::move(r));
        return true;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(1)));
  ASSERT_TRUE(got->ok());
  EXPECT_EQ((*got)->get<BrainEvent::Output>()->seq, 1u);

  // The sequence checks work the same through the thread.
  ASSERT_TRUE(broker_.send("output", output(2, 5)));
  // Seq 0 and 1 were taken, so 2 is expected.
  EXPECT_EQ(next_error(), "InvalidData: output gap: got seq 5 want 2");

  // The broker goes away: its read error comes through once, then the
  // thread is gone.
  broker_.close();
  // The first error is the reader's own read failure, handed over before the thread ends.
  auto end = client_->next_event();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().kind, IoKind::kUnexpectedEof);
  EXPECT_NE(end.error().message, "brain IPC reader thread ended (conn closed)");
  // After that the channel is closed, and every call reports the thread's end, with or without a
  // deadline.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(outcome(client_->next_event_until(soon())),
              "UnexpectedEof: brain IPC reader thread ended (conn closed)");
  }
  EXPECT_EQ(outcome(client_->next_event()),
            "UnexpectedEof: brain IPC reader thread ended (conn closed)");
}

TEST_F(BrainClientTest, DroppingAReaderThreadClientClosesItsEnd) {
  ASSERT_TRUE(client_->use_reader_thread().ok());
  // The ping is on the socket before the client goes away.
  ASSERT_TRUE(client_->send("ping", nullptr).ok());
  // The destructor shuts the write side, so the broker reads the ping and then sees the end of the
  // stream.
  client_.reset();
  EXPECT_TRUE(broker_.expect("ping", "null"));
  EXPECT_TRUE(broker_.expect_closed());
}

TEST(BrainClient, ConnectWithoutBrokerIsNotFound) {
  // A fresh socket name that no broker listens on.
  auto c = BrainClient::connect(testutil::unique_socket_name("no-broker"), 5);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, IoKind::kNotFound);
}

TEST(BrainClient, AgainstABrokerOnItsOwnThread) {
  FakeBroker broker;
  // The broker runs a fixed script on its own thread while the client drives the real flow. The
  // client lists the sessions, attaches to the listed one, sends acked input and reads the applied
  // event.
  broker.serve_in_background([](FakeBroker& b) {
    EXPECT_TRUE(b.expect("sessions", "null"));
    EXPECT_TRUE(b.send("sessions-reply", R"({"sessions":[{"session_id":4,"endpoint":"e"}]})"));
    EXPECT_TRUE(b.expect("subscribe", R"({"session_id":4,"from_seq":0,"intent":"control"})"));
    EXPECT_TRUE(b.expect("input", R"({"session_id":4,"data_b64":"aGkK","op_id":1,"ack":true})"));
    // applied_now is an extra field that none of the other tests send.
    EXPECT_TRUE(b.send("applied", R"({"session_id":4,"op_id":1,"applied_now":false})"));
  });
  {
    auto c = BrainClient::connect(broker.name(), 1234);
    ASSERT_TRUE(c.ok()) << c.error().message;
    BrainClient& client = c.value();
    EXPECT_EQ(client.connected_at_ms(), 1234u);
    auto list = client.sessions();
    ASSERT_TRUE(list.ok()) << list.error().message;
    ASSERT_EQ(list->size(), 1u);
    ASSERT_TRUE(client.attach((*list)[0].session_id, 0).ok());
    ASSERT_TRUE(client.input_acked(1, "hi\n").ok());
    auto e = client.next_event();
    ASSERT_TRUE(e.ok()) << e.error().message;
    ASSERT_TRUE(e->get<BrainEvent::Applied>());
    EXPECT_EQ(e->get<BrainEvent::Applied>()->op_id, 1u);
    // The script has finished, and the test expects the client to see end of data next.
    EXPECT_EQ(client.next_event().error().kind, IoKind::kUnexpectedEof);
  }
  // Joined after the client's scope has ended, so the client has closed its end first.
  broker.join();
}

TEST(BrainClient, NowIsUnixMilliseconds) {
  // 2020-01-01 in Unix milliseconds; the clock of any test machine is later.
  EXPECT_GT(now_ms(), 1577836800000u);
}

}  // namespace
}  // namespace qor::brain
