#include "platform/local_socket.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/deadline.h"
#include "testutil/socket.h"

namespace qor::platform {
namespace {

using testutil::read_to_end;

std::string test_name() { return testutil::unique_socket_name("platform"); }

// Writes on `s` until a write fails (its peer closed) or `at_most` has
// passed; whether a write failed first. A peer that keeps talking instead of
// closing.
bool talk_until_closed(LocalStream& s, std::chrono::milliseconds at_most) {
  const std::string chunk(64 << 10, 't');
  const auto until = std::chrono::steady_clock::now() + at_most;
  for (auto now = until - at_most; now < until; now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    if (!s.write_all(chunk.data(), chunk.size(), left)) return true;
  }
  return false;
}

TEST(LocalSocket, NameIsExclusiveAndFreedOnClose) {
  const std::string name = test_name();
  {
    auto first = bind_local(name);
    ASSERT_TRUE(first.ok()) << first.error().message;
    auto second = bind_local(name);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, IoKind::kAddrInUse);
  }
  EXPECT_TRUE(bind_local(name).ok());
}

TEST(LocalSocket, ConnectWithoutListenerIsNotFound) {
  auto s = connect_local(test_name());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, IoKind::kNotFound);
}

TEST(LocalSocket, RefusesNamesThatDoNotFit) {
  EXPECT_FALSE(bind_local("").ok());
  EXPECT_FALSE(bind_local(std::string(300, 'x')).ok());
  EXPECT_FALSE(connect_local(std::string(300, 'x')).ok());
}

TEST(LocalSocket, BytesBothWaysThenEndOfStream) {
  const std::string name = test_name();
  auto l = bind_local(name);
  ASSERT_TRUE(l.ok());
  std::thread server([&] {
    auto s = l->accept();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(testutil::read_n(*s, 4), "ping");
    ASSERT_TRUE(s->write_all("pong", 4).ok());
  });
  auto c = connect_local(name);
  ASSERT_TRUE(c.ok()) << c.error().message;
  ASSERT_TRUE(c->write_all("ping", 4).ok());
  EXPECT_EQ(read_to_end(*c), "pong");  // the server's close ends the stream
  *c = LocalStream();
  server.join();
}

// The writer's close returns only once the server is done with what it read:
// whatever the server did before its next read (or its close) is visible
// when the writer goes on, so one-way requests of commands run one after the
// other reach the server in that order.
TEST(LocalSocket, OneWayMessageIsHandledBeforeItsWriterGoesOn) {
  const std::string name = test_name();
  auto l = bind_local(name);
  ASSERT_TRUE(l.ok());
  std::atomic<int> handled{0};
  std::thread server([&] {
    for (int i = 0; i < 50; ++i) {
      auto s = l->accept();
      if (!s.ok()) return;
      if (testutil::read_n(*s, 3) == "msg") handled.fetch_add(1);
      (void)read_to_end(*s);
    }
  });
  for (int i = 0; i < 50; ++i) {
    {
      auto c = connect_local(name);
      ASSERT_TRUE(c.ok()) << c.error().message;
      ASSERT_TRUE(c->write_all("msg", 3).ok());
    }
    EXPECT_EQ(handled.load(), i + 1);
  }
  server.join();
}

// A client that connected and closed before the listener got to it is still
// handed out (as from a backlog): a wake-up connection makes accept return.
TEST(LocalSocket, AClientThatCameAndWentIsStillAccepted) {
  const std::string name = test_name();
  auto l = bind_local(name);
  ASSERT_TRUE(l.ok());
  ASSERT_TRUE(connect_local(name).ok());  // and closed at once
  auto s = l->accept();
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(read_to_end(*s), "");
}

TEST(LocalSocket, CloneKeepsTheConnectionOpenUntilTheLastHandleCloses) {
  auto pair = local_stream_pair();
  ASSERT_TRUE(pair.ok());
  auto& [a, b] = pair.value();
  auto writer = a.try_clone();
  ASSERT_TRUE(writer.ok());
  { LocalStream gone = std::move(a); }
  ASSERT_TRUE(writer->write_all("x", 1).ok());
  char c = 0;
  auto n = b.read_some(&c, 1);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 1u);
  EXPECT_EQ(c, 'x');
  std::thread closer(
      [w = std::move(writer.value())]() mutable { LocalStream done = std::move(w); });
  EXPECT_EQ(read_to_end(b), "");  // end of stream once the last clone shut down
  b = LocalStream();
  closer.join();
}

// Every wait on a peer that does not do its part (silent, or talking on
// instead of closing) ends at its bound (shortened here) with the timed-out
// kind, and the stream closes without a further wait.
TEST(LocalSocket, WaitsOnAPeerEndAtTheirBound) {
  constexpr std::chrono::milliseconds kBound{300};
  // How long a talking peer talks at most: a wait that lasts as long as its
  // peer talks fails the case then.
  static constexpr std::chrono::milliseconds kTalkFor{10000};
  struct Case {
    const char* what;
    bool talks;  // the peer keeps writing until it fails (else it is silent)
    std::function<IoResult<void>(LocalStream&)> wait;
  };
  const Case cases[] = {
      {"a write the peer never reads", false,
       [&](LocalStream& s) {
         const std::string big(8 << 20, 'x');  // more than any socket buffer holds
         return s.write_all(big.data(), big.size(), kBound);
       }},
      {"a one-way close the peer never answers", false,
       [&](LocalStream& s) {
         if (auto w = s.write_all("msg", 3); !w) return w;
         return s.finish_one_way(kBound);
       }},
      {"a one-way close while the peer talks on", true,
       [&](LocalStream& s) {
         if (auto w = s.write_all("msg", 3); !w) return w;
         return s.finish_one_way(kBound);
       }},
      {"a read the peer never answers", false,
       [&](LocalStream& s) -> IoResult<void> {
         char c = 0;
         auto r = s.read_some_within(&c, 1, kBound);
         if (!r) return err(std::move(r).error());
         return {};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pair = local_stream_pair();
    ASSERT_TRUE(pair.ok()) << pair.error().message;
    auto& [ours, peer] = pair.value();
    std::atomic<bool> ran_out{false};
    std::thread talker;
    if (c.talks) {
      talker = std::thread([&p = peer, &ran_out] { ran_out = !talk_until_closed(p, kTalkFor); });
    }
    IoResult<void> r = c.wait(ours);
    ours.abandon();
    if (talker.joinable()) talker.join();
    EXPECT_FALSE(ran_out) << "the wait lasted as long as the peer talked";
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, IoKind::kTimedOut) << r.error().message;
    EXPECT_NE(r.error().message.find(" " + duration_text(kBound)), std::string::npos)
        << r.error().message;
  }
}

// Only a client waits for its peer to confirm a close: a server's stream,
// though it wrote, closes at once, its answer read or not, its client
// silent or talking on.
TEST(LocalSocket, AServersStreamClosesWithoutWaitingOnItsClient) {
  // Far less than the client's close bound, which a server's close that
  // waited on its client would take (or, for a talking client, for ever).
  static constexpr std::chrono::milliseconds kCloseSeenWithin = kOneWayCloseWithin / 2;
  for (const bool answer_read : {true, false}) {
    for (const bool talks : {false, true}) {
      SCOPED_TRACE(std::string(answer_read ? "the answer read, " : "the answer unread, ") +
                   (talks ? "a client that talks on" : "a silent client"));
      const std::string name = test_name();
      auto l = bind_local(name);
      ASSERT_TRUE(l.ok());
      auto client = connect_local(name);
      ASSERT_TRUE(client.ok()) << client.error().message;
      auto served = l->accept();
      ASSERT_TRUE(served.ok()) << served.error().message;
      ASSERT_TRUE(served->write_all("answer", 6).ok());
      if (answer_read) {
        ASSERT_EQ(testutil::read_n(*client, 6), "answer");
      }
      auto voice = client->try_clone();
      ASSERT_TRUE(voice.ok());
      std::atomic<bool> ran_out{false};
      std::thread talker;
      if (talks) {
        talker = std::thread(
            [&v = *voice, &ran_out] { ran_out = !talk_until_closed(v, kCloseSeenWithin); });
      }
      std::promise<void> gone;
      std::future<void> closed = gone.get_future();
      std::thread closer([s = std::move(served).value(), &gone]() mutable {
        { LocalStream done = std::move(s); }
        gone.set_value();
      });
      // A pipe's close would wait until its peer read everything: checked
      // before the client reads on.
      EXPECT_EQ(closed.wait_for(kCloseSeenWithin), std::future_status::ready)
          << "the server's close waited on its client";
      if (talker.joinable()) talker.join();
      EXPECT_FALSE(ran_out) << "the server's close waited as long as its client talked";
      // The answer outlives the server's end. Then the client learns that
      // the server went: the end of the stream (or, with bytes of its own
      // unread there, a reset).
      if (!answer_read) {
        EXPECT_EQ(testutil::read_n(*client, 6), "answer");
      }
      char c = 0;
      IoResult<size_t> end = client->read_some_within(&c, 1, kCloseSeenWithin);
      EXPECT_TRUE(end.ok() ? end.value() == 0 : end.error().kind != IoKind::kTimedOut);
      voice->abandon();
      client->abandon();
      closer.join();
    }
  }
}

// The one-way close confirms only a message the peer read whole before it
// closed its end.
TEST(LocalSocket, OneWayCloseConfirmsWhatThePeerReadAndClosed) {
  {
    auto pair = local_stream_pair();
    ASSERT_TRUE(pair.ok());
    auto& [writer, reader] = pair.value();
    std::thread peer([&r = reader] {
      EXPECT_EQ(read_to_end(r), "msg");
      r = LocalStream();
    });
    ASSERT_TRUE(writer.write_all("msg", 3).ok());
    IoResult<void> confirmed = writer.finish_one_way();
    EXPECT_TRUE(confirmed.ok()) << confirmed.error().message;
    EXPECT_FALSE(writer.is_open());
    peer.join();
  }
#ifndef _WIN32
  // A peer that closed unread. (Wine's flush of a pipe whose reader closed
  // succeeds, so there only the time-out tells.)
  {
    auto pair = local_stream_pair();
    ASSERT_TRUE(pair.ok());
    auto& [writer, reader] = pair.value();
    ASSERT_TRUE(writer.write_all("msg", 3).ok());
    reader = LocalStream();  // closed unread
    IoResult<void> confirmed = writer.finish_one_way();
    ASSERT_FALSE(confirmed.ok());
    EXPECT_EQ(confirmed.error().kind, IoKind::kBrokenPipe) << confirmed.error().message;
  }
#endif
}

}  // namespace
}  // namespace qor::platform
