/*
 * Exercises the hello handshake and the dialing paths of the transport over real local sockets. It
 * checks the exact bytes a hello puts on the wire and which hello envelopes read_hello accepts or
 * refuses, with what message. It also checks the handshake error texts and that dial sends its
 * hello and the first request back to back. Last, on POSIX only, it checks that a one-way request
 * counts as sent only when the service read it whole. Each test makes its own stream pair or
 * uniquely named socket, so no test depends on another's state.
 */
#include "wire/transport.h"

#ifndef _WIN32
#include <poll.h>
#endif

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "wire/codec.h"
#include "wire/raw_wire_testutil.h"

namespace qor::transport {
namespace {

using frame::Envelope;
using frame::HandshakeError;
using frame::Hello;
using frame::Role;
using platform::LocalStream;
using testutil::framed;
using testutil::read_to_end;
using testutil::send_raw;

TEST(Transport, HelloOnTheWire) {
  auto p = platform::local_stream_pair();
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(send_hello(p->first, Role::Brain).ok());
  // Ending the write side lets read_to_end stop after the hello instead of waiting for bytes that
  // never come.
  p->first.shutdown_write();
  EXPECT_EQ(
      read_to_end(p->second),
      framed(
          R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":1,"role":"brain"}})"));
}

// The version-0 broker case shows that the version is checked before the role: only the version
// message comes back. Higher peer versions, extra fields and an array payload are all accepted.
TEST(Transport, ReadHelloAcceptsAndRefuses) {
  struct Case {
    std::string body;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":1,"role":"brain"}})",
       nullptr},
      {R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":2,"role":"brain"}})",
       nullptr},
      {R"({"protocol_version":1,"kind":"hello","payload":{"role":"brain","protocol_version":4000000000}})",
       nullptr},
      {R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":1,"role":"brain","x":{}}})",
       nullptr},
      {R"({"protocol_version":0,"kind":"hello","payload":[1,"brain"]})", nullptr},
      {R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":1,"role":{"brain":null}}})",
       nullptr},
      {R"({"protocol_version":1,"kind":"ping","payload":null})",
       R"(expected hello frame, got kind "ping")"},
      {R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":0,"role":"brain"}})",
       "peer protocol version 0 below minimum supported 1"},
      {R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":1,"role":"broker"}})",
       "expected peer role Brain, got Broker"},
      {R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":0,"role":"broker"}})",
       "peer protocol version 0 below minimum supported 1"},
      {R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":1,"role":"Brain"}})",
       ""},
      {R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":1,"role":{"brain":1}}})",
       ""},
      {R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":1}})", ""},
      {R"({"protocol_version":1,"kind":"hello","payload":null})", ""},
      {R"({"protocol_version":1,"kind":"hello"})", ""},
      {R"({"protocol_version":1,"kind":"hello","payload":[1,"brain",3]})", ""},
      {R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":-1,"role":"brain"}})",
       ""},
  };
  // Each case gets a fresh pair, so bytes a refused hello left unread cannot reach the next case.
  for (const auto& c : cases) {
    auto p = platform::local_stream_pair();
    ASSERT_TRUE(p.ok());
    send_raw(p->first, framed(c.body));
    auto hello = read_hello(p->second, Role::Brain);
    if (c.error == nullptr) {
      // gtest streams the message only when the check fails, so error() is read only on a refusal.
      EXPECT_TRUE(hello.ok()) << c.body << ": " << hello.error().message;
      continue;
    }
    ASSERT_FALSE(hello.ok()) << c.body;
    EXPECT_EQ(hello.error().kind, IoKind::kInvalidData) << c.body;
    // An empty text pins only the invalid-data kind; those messages come from the JSON reader,
    // whose wording is not fixed here.
    if (*c.error != '\0') {
      EXPECT_EQ(hello.error().message, c.error) << c.body;
    }
  }
}

// text() is the message read_hello returns, and debug_text() is the structured form. A matching
// role passes verify for Broker as well as for Brain.
TEST(Transport, HandshakeErrorForms) {
  const auto v = HandshakeError::incompatible_version(0, 1);
  EXPECT_EQ(v.debug_text(), "IncompatibleVersion { peer: 0, min_supported: 1 }");
  const auto r = HandshakeError::unexpected_role(Role::Brain, Role::Broker);
  EXPECT_EQ(r.text(), "expected peer role Brain, got Broker");
  EXPECT_EQ(r.debug_text(), "UnexpectedRole { expected: Brain, got: Broker }");
  EXPECT_TRUE(Hello::make(Role::Broker).verify(Role::Broker).ok());
}

TEST(Transport, DialerSendsHelloAndRequestBackToBack) {
  const std::string name = testutil::unique_socket_name("transport");
  auto listener = bind(name);
  ASSERT_TRUE(listener.ok());
  // A second bind on a name whose listener still lives fails, as bind promises.
  auto second = bind(name);
  ASSERT_FALSE(second.ok());

  // Written by the server thread and read only after join, so it needs no lock.
  std::string first_kind;
  std::thread server([&] {
    auto s = listener->accept();
    ASSERT_TRUE(s.ok());
    auto hello = read_hello(*s, Role::Brain);
    ASSERT_TRUE(hello.ok()) << hello.error().message;
    auto request = codec::read_envelope(*s);
    ASSERT_TRUE(request.ok());
    first_kind = request->kind;
  });
  {
    auto s = dial(name);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(codec::write_envelope(*s, Envelope::make("first", nullptr)).ok());
  }
  server.join();
  EXPECT_EQ(first_kind, "first");

  // With nobody bound to the name, dial fails at connect with the not-found kind, before any hello
  // is written.
  auto none = dial(testutil::unique_socket_name("nobody"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, IoKind::kNotFound);
}

#ifndef _WIN32
// Whether a one-way request went through, when the service closes once the
// client has written it all and waits for the close: a service that read it
// whole confirms it; one that left any of it unread did not take it, and no
// service will act on it. (Wine's flush of a pipe whose reader closed
// succeeds, so only POSIX tells the last two apart from the first.)
TEST(Transport, OneWayRequestIsSentOnlyWhenTheServiceReadItWhole) {
  struct Case {
    const char* what;
    // 2 reads everything the client sent, 1 leaves the request unread, and 0 leaves the hello
    // unread as well.
    int envelopes_read;  // of the hello and the request
    bool sent;
  } cases[] = {
      {"a service that read it all", 2, true},
      {"a service that read the hello only", 1, false},
      {"a service that read nothing", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = testutil::unique_socket_name("transport");
    auto listener = bind(name);
    ASSERT_TRUE(listener.ok());
    std::thread server([&] {
      auto s = listener->accept();
      ASSERT_TRUE(s.ok());
      for (int i = 0; i < c.envelopes_read; ++i) ASSERT_TRUE(codec::read_envelope(*s).ok());
      // Until the client, all written, waits for the close; then closes.
      pollfd p{s->fd(), POLLRDHUP, 0};
      // POLLRDHUP reports the client's shutdown of its write side; the 10 s bound keeps a client
      // that never finishes from hanging the test.
      EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the client never ended its request";
    });
    OneWayResult r = send_one_way(name, Envelope::make("first", nullptr));
    server.join();
    if (c.sent) {
      EXPECT_TRUE(r.ok()) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().sent);
    // send_one_way maps a broken pipe on the close to sent false, since no service will act on a
    // request it did not read whole.
    EXPECT_EQ(r.error().kind, IoKind::kBrokenPipe);
    EXPECT_NE(r.error().message.find("closed without reading all"), std::string::npos)
        << r.error().message;
  }
}
#endif

}  // namespace
}  // namespace qor::transport
