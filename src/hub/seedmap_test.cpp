#include "hub/seedmap_service.h"

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/seedmap_client.h"
#include "hub/answer_budget.h"
#include "wire/codec.h"
#include "wire/raw_wire_testutil.h"
#include "wire/transport.h"

namespace qor::seedmap {
namespace {

using testutil::read_n;
using testutil::read_to_end;
using testutil::send_raw;

const std::string kHello = testutil::hello_frame();

std::string request(const std::string& kind, const std::string& payload) {
  return testutil::framed_envelope(kind, payload);
}
std::string reply(const std::string& kind, const std::string& payload) {
  return request(kind, payload);
}

// Waits until `name` accepts connections.
void wait_for(const std::string& name) {
  EXPECT_TRUE(testutil::wait_for_listener(name)) << "seed map did not come up";
}

// A seed map served from a detached thread, as the daemon does.
std::string start_map(std::shared_ptr<SeedMap> map) {
  std::string name = testutil::unique_socket_name("seed");
  std::thread([name, map] { (void)serve(name, map); }).detach();
  wait_for(name);
  return name;
}

seed::Seed make_seed(uint32_t pid, const std::string& session) {
  seed::Seed s;
  s.parent_pid = pid;
  s.session_id = session;
  s.created = "2026-01-01T00:00:00Z";
  return s;
}

TEST(SeedMapTable, PutReplacesTakeRemoves) {
  SeedMap map;
  EXPECT_EQ(map.take(7), std::nullopt);
  map.put(make_seed(7, "a"));
  map.put(make_seed(7, "b"));
  map.put(make_seed(8, "c"));
  EXPECT_EQ(map.take(7), make_seed(7, "b"));
  EXPECT_EQ(map.take(7), std::nullopt);
  EXPECT_EQ(map.take(8), make_seed(8, "c"));
}

// The conversations of one connection, byte for byte.
TEST(SeedMapService, PutTakePingInOrder) {
  auto map = std::make_shared<SeedMap>();
  const std::string name = start_map(map);
  auto c = transport::connect(name);
  ASSERT_TRUE(c.ok());
  const std::string first = R"({"parent_pid":7,"session_id":"one","created":"t1"})";
  const std::string second = R"({"parent_pid":7,"session_id":"two","cwd":"/w","created":"t2"})";
  const std::string expected = reply("pong", "null") +
                               reply("seed_result", R"({"seed":)" + first + "}") +
                               reply("seed_result", R"({"seed":)" + second + "}") +
                               reply("seed_result", R"({"seed":)" + second + "}") +
                               reply("seed_result", "{}") + reply("seed_result", "{}");
  send_raw(*c, kHello + request("ping", "null") + request("seed_put", first) +
                   request("bogus", "1") + request("seed_put", second) +
                   request("seed_take", R"({"parent_pid":7})") +
                   request("seed_take", R"({"parent_pid":7})") + request("seed_take", "[12345]"));
  EXPECT_EQ(read_n(*c, expected.size()), expected);
}

TEST(SeedMapService, BadTakeEndsTheConnectionWithoutReply) {
  auto map = std::make_shared<SeedMap>();
  const std::string name = start_map(map);
  map->put(make_seed(7, "kept"));
  for (const char* pid : {"-1", "4294967296", "\"7\"", "7.0"}) {
    auto c = transport::connect(name);
    ASSERT_TRUE(c.ok());
    send_raw(*c, kHello + request("seed_take", std::string(R"({"parent_pid":)") + pid + "}") +
                     request("ping", "null"));
    EXPECT_EQ(read_to_end(*c), "") << pid;
  }
  EXPECT_EQ(map->take(7), make_seed(7, "kept"));
}

TEST(SeedMapService, PayloadKeepsTheLastOfARepeatedKey) {
  auto map = std::make_shared<SeedMap>();
  const std::string name = start_map(map);
  const std::string text =
      R"({"parent_pid":3,"session_id":"first","session_id":"last","created":"c"})";
  EXPECT_FALSE(seed::from_text(text).ok());  // straight from text it is refused
  auto c = transport::connect(name);
  ASSERT_TRUE(c.ok());
  send_raw(*c, kHello + request("seed_put", text));
  const std::string echoed =
      reply("seed_result", R"({"seed":{"parent_pid":3,"session_id":"last","created":"c"}})");
  EXPECT_EQ(read_n(*c, echoed.size()), echoed);
  EXPECT_EQ(map->take(3)->session_id, "last");
}

TEST(SeedMapService, ClientCalls) {
  auto map = std::make_shared<SeedMap>();
  const std::string name = start_map(map);
  EXPECT_TRUE(ping(name).ok());
  seed::Seed s = make_seed(42, "sess");
  s.cwd = "/work";
  auto put = send_seed_put(name, s);
  ASSERT_TRUE(put.ok()) << put.error().message;
  EXPECT_EQ(put->seed, s);
  EXPECT_EQ(send_seed_take(name, 42).value().seed, s);
  EXPECT_EQ(send_seed_take(name, 42).value().seed, std::nullopt);
}

// A seed's texts are bounded by what they hold: at the bound it is kept,
// a byte above it is refused and the map keeps what it had.
TEST(SeedMapTable, TextsAboveTheirBoundsAreRefused) {
  struct Case {
    const char* what;
    size_t session_id, cwd, created;
    bool kept;
  };
  const Case cases[] = {
      {"all at their bounds", kSessionIdBytes, kCwdBytes, kCreatedBytes, true},
      {"session_id", kSessionIdBytes + 1, 1, 1, false},
      {"cwd", 1, kCwdBytes + 1, 1, false},
      {"created", 1, 1, kCreatedBytes + 1, false},
  };
  for (const Case& c : cases) {
    SeedMap map;
    map.put(make_seed(7, "before"));
    seed::Seed s{7, std::string(c.session_id, 's'), std::string(c.cwd, 'c'),
                 std::string(c.created, 't')};
    auto refused = map.put(s);
    EXPECT_EQ(!refused, c.kept) << c.what;
    EXPECT_EQ(map.take(7), c.kept ? s : make_seed(7, "before")) << c.what;
  }
}

// A full map makes room by dropping the seeds of dead parents; full of
// live ones it refuses a new parent but still replaces a seed in place.
TEST(SeedMapTable, AFullMapDropsDeadParentsFirstThenRefuses) {
  std::set<uint32_t> alive = {1, 2, 3};
  SeedMap map(SeedLimits{4, [&alive](uint32_t pid) { return alive.count(pid) > 0; }});
  for (uint32_t pid = 1; pid <= 4; ++pid) ASSERT_FALSE(map.put(make_seed(pid, "s"))) << pid;
  EXPECT_FALSE(map.put(make_seed(5, "new"))) << "the dead parent's seed made no room";
  EXPECT_EQ(map.take(4), std::nullopt);
  alive.insert(5);
  auto refused = map.put(make_seed(6, "new"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "the seed map is full: 4 seeds of live parent processes");
  EXPECT_EQ(map.take(6), std::nullopt);
  EXPECT_FALSE(map.put(make_seed(1, "again"))) << "a seed in place of another was refused";
  EXPECT_EQ(map.size(), 4u);
}

// A seed refused ends its connection unanswered: the client's put fails,
// and nothing was stored.
TEST(SeedMapService, ARefusedPutFailsItsClient) {
  auto map = std::make_shared<SeedMap>();
  const std::string name = start_map(map);
  seed::Seed s = make_seed(42, "sess");
  s.cwd = std::string(kCwdBytes + 1, 'c');
  auto put = send_seed_put(name, s);
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error().kind, IoKind::kUnexpectedEof) << put.error().message;
  EXPECT_EQ(map->take(42), std::nullopt);
}

// A request whose answer gets no share of the answer budget in time ends
// its connection unanswered and loses nothing: a put stores nothing, a
// take puts its seed back. Each case waits answers::kAnswerShareWait.
TEST(SeedMapService, ARequestWhoseAnswerGetsNoRoomLosesNothing) {
  seed::Seed large = make_seed(42, "sess");
  large.cwd = std::string(kCwdBytes, '\\');  // escaped, its answer needs a share
  const struct {
    const char* what;
    frame::Envelope request;
    std::optional<seed::Seed> before, after;  // the map's seed of parent 42
  } cases[] = {
      {"a put", frame::Envelope::make("seed_put", to_json(large)), std::nullopt, std::nullopt},
      {"a take", frame::Envelope::make("seed_take", to_json(TakeReq{42})), large, large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeedMap map;
    if (c.before) {
      ASSERT_FALSE(map.put(*c.before));
    }
    codec::FrameBudget budget(answers::kAnswerBytes);
    codec::FrameBudget::Share all = budget.take(budget.total());
    auto pair = platform::local_stream_pair();
    ASSERT_TRUE(pair.ok());
    auto bytes = codec::encode_frame(c.request);
    ASSERT_TRUE(bytes.ok());
    std::string answer;
    std::thread client([&] {
      send_raw(pair->second, kHello + *bytes);
      answer = read_to_end(pair->second);
    });
    std::atomic<bool> stop{false};
    auto served = serve_conn(pair->first, map, stop, "", service::default_bounds(), budget);
    pair->first.abandon();
    client.join();
    EXPECT_FALSE(served.ok()) << "an answer was sent without its share";
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(map.take(42) == c.after)
        << (c.after ? "the seed was lost when its answer got no room"
                    : "the seed was stored when its answer got no room");
  }
}

TEST(SeedMapService, StopClosesTheListenerButNotOpenConnections) {
  auto map = std::make_shared<SeedMap>();
  const std::string name = testutil::unique_socket_name("seed");
  IoResult<void> served = err(IoError());
  std::thread server([&] { served = serve(name, map); });
  wait_for(name);

  auto early = seedmap::connect(name);  // connected and greeted before the stop
  ASSERT_TRUE(early.ok());
  ASSERT_TRUE(codec::write_envelope(*early, frame::Envelope::make("ping", nullptr)).ok());
  ASSERT_EQ(codec::read_envelope(*early).value().kind, "pong");

  auto stopper = transport::connect(name);
  ASSERT_TRUE(stopper.ok());
  send_raw(*stopper, kHello + request("stop", "null"));
  EXPECT_EQ(read_to_end(*stopper), reply("stopping", "null"));
  server.join();  // serve returns once the stop is seen
  EXPECT_TRUE(served.ok());

#ifndef _WIN32
  // A pipe name lives on while any instance of it is open (`early` here), and
  // a client waits for a busy one: only a socket's name goes with its listener.
  auto late = transport::connect(name);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, IoKind::kNotFound);
#endif

  ASSERT_TRUE(
      codec::write_envelope(*early, frame::Envelope::make("seed_put", to_json(make_seed(5, "s"))))
          .ok());
  EXPECT_EQ(codec::read_envelope(*early).value().payload["seed"]["session_id"], "s");
  ASSERT_TRUE(
      codec::write_envelope(*early, frame::Envelope::make("seed_take", to_json(TakeReq{5}))).ok());
  EXPECT_EQ(codec::read_envelope(*early).value().payload["seed"]["parent_pid"], 5);
}

TEST(SeedMapService, StopThroughTheClientCall) {
  auto map = std::make_shared<SeedMap>();
  const std::string name = testutil::unique_socket_name("seed");
  std::thread server([&] { EXPECT_TRUE(serve(name, map).ok()); });
  wait_for(name);
  EXPECT_TRUE(send_stop(name).ok());
  server.join();
  EXPECT_FALSE(ping(name).ok());
}

}  // namespace
}  // namespace qor::seedmap
