#include "hub/drivehub_service.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/drivehub_client.h"
#include "hub/answer_budget.h"
#include "protocol/drivehub_records.h"
#include "testutil/json.h"
#include "testutil/socket.h"
#include "testutil/wait.h"
#include "wire/arrival.h"
#include "wire/codec.h"
#include "wire/frame_budget.h"
#include "wire/raw_wire_testutil.h"
#include "wire/transport.h"

namespace qor::drivehub {
namespace {

using namespace std::chrono_literals;
using platform::LocalStream;
using testutil::framed;
using testutil::read_n;
using testutil::read_to_end;
using testutil::send_raw;

const std::string kHello = testutil::hello_frame();

std::string request(const std::string& kind, const std::string& payload) {
  return testutil::framed_envelope(kind, payload);
}
std::string write_req(const std::string& token, const std::string& frame) {
  return request("drive_write", R"({"owner":"ferrin","shell_id":"s0","token":")" + token +
                                    R"(","frame":")" + frame + R"("})");
}
std::string take_req(const std::string& token) {
  return request("drive_take", R"({"owner":"ferrin","shell_id":"s0","token":")" + token + R"("})");
}
const std::string kClearReq = request("drive_clear", R"({"owner":"ferrin","shell_id":"s0"})");
const std::string kServed =
    framed(R"({"protocol_version":1,"kind":"drive_result","payload":{"frame":"b"}})");
const std::string kNothing = framed(R"({"protocol_version":1,"kind":"drive_result","payload":{}})");

// Serves a hub on a fresh name from a detached thread, as the daemon does;
// returns once the name accepts connections.
std::string start_hub(std::shared_ptr<DriveHub> hub) {
  std::string name = testutil::unique_socket_name("drive");
  std::thread([name, hub] { (void)serve(name, hub); }).detach();
  EXPECT_TRUE(testutil::wait_for_listener(name)) << "drive hub did not come up";
  return name;
}

LocalStream open_raw(const std::string& name) {
  auto s = transport::connect(name);
  EXPECT_TRUE(s.ok());
  return std::move(s).value();
}

TEST(DriveHubTable, SlotTransitions) {
  DriveHub hub;
  EXPECT_EQ(hub.take("o", "s", "t"), std::nullopt);  // never written
  hub.write("o", "s", "t", "a");
  hub.write("o", "s", "t", "b");
  EXPECT_EQ(hub.take("o", "s", "t"), "b");
  EXPECT_EQ(hub.take("o", "s", "t"), std::nullopt);

  hub.write("o", "s", "t", "a");
  EXPECT_EQ(hub.take("o", "s", "u"), std::nullopt);  // wrong token empties the slot
  EXPECT_EQ(hub.take("o", "s", "t"), std::nullopt);

  hub.write("o", "s", "t", "a");
  hub.write("o", "s", "t2", "b");  // a later write replaces token and frame
  EXPECT_EQ(hub.take("o", "s", "t"), std::nullopt);
  hub.write("o", "s", "t", "a");
  hub.clear("o", "s");
  EXPECT_EQ(hub.take("o", "s", "t"), std::nullopt);

  hub.write("", "", "", "");  // texts may be empty
  EXPECT_EQ(hub.take("", "", ""), "");
}

TEST(DriveHubTable, OwnerAndShellIdStayApartEvenWithSlashes) {
  DriveHub hub;
  EXPECT_EQ(slot_key("a/b", "c"), slot_key("a", "b/c"));
  hub.write("a/b", "c", "t", "first");
  hub.write("a", "b/c", "t", "second");
  EXPECT_EQ(hub.take("a/b", "c", "t"), "first");
  EXPECT_EQ(hub.take("a", "b/c", "t"), "second");
}

// Two takers for the whole test, let go together each round: a thread
// started per take often finished before the other began, and under Wine
// each start costs milliseconds.
TEST(DriveHubTable, ConcurrentTakesServeAFrameOnce) {
  constexpr int kRounds = 200;
  DriveHub hub;
  std::atomic<int> written{0};  // rounds whose frame is in the slot
  std::atomic<int> took{0};     // takes done
  std::atomic<int> served{0};   // takes that got the frame
  auto taker = [&] {
    for (int round = 1; round <= kRounds; ++round) {
      while (written.load() < round) std::this_thread::yield();
      served += hub.take("o", "s", "t").has_value();
      ++took;
    }
  };
  std::thread a(taker);
  std::thread b(taker);
  int not_once = 0;
  for (int round = 1; round <= kRounds; ++round) {
    hub.write("o", "s", "t", "f");
    written = round;
    while (took.load() < 2 * round) std::this_thread::yield();
    if (served.exchange(0) != 1) ++not_once;
  }
  a.join();
  b.join();
  EXPECT_EQ(not_once, 0) << "rounds whose frame was not served exactly once";
}

// Operations applied in another order than they arrived (the numbers):
// whatever arrived later decides the slot.
TEST(DriveHubTable, ArrivalOrderDecidesTheSlot) {
  struct Op {
    char what;         // 'w' write, 't' take, 'c' clear
    arrival::Seq seq;  // arrival
    const char* text;  // the frame written, or the token of a take
    const char* want;  // what a take gets; nullptr for nothing
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;  // in the order applied
  } cases[] = {
      {"a later write replaces an earlier one",
       {{'w', 1, "a", nullptr}, {'w', 2, "b", nullptr}, {'t', 3, "t", "b"}}},
      {"an older write applied last is dropped",
       {{'w', 2, "b", nullptr}, {'w', 1, "a", nullptr}, {'t', 3, "t", "b"}}},
      {"an older write does not refill a slot a later take emptied",
       {{'w', 2, "b", nullptr},
        {'t', 3, "t", "b"},
        {'w', 1, "a", nullptr},
        {'t', 4, "t", nullptr}}},
      {"nor one a later wrong-token take emptied",
       {{'w', 2, "b", nullptr},
        {'t', 3, "u", nullptr},
        {'w', 1, "a", nullptr},
        {'t', 4, "t", nullptr}}},
      {"nor one a later clear emptied",
       {{'w', 2, "b", nullptr},
        {'c', 3, "", nullptr},
        {'w', 1, "a", nullptr},
        {'t', 4, "t", nullptr}}},
      {"nor one a later clear found without a slot",
       {{'c', 3, "", nullptr}, {'w', 1, "a", nullptr}, {'t', 4, "t", nullptr}}},
      {"nor one a later clear found emptied",
       {{'w', 1, "a", nullptr},
        {'t', 2, "t", "a"},
        {'c', 4, "", nullptr},
        {'w', 3, "b", nullptr},
        {'t', 5, "t", nullptr}}},
      {"a take that found the slot empty leaves it to an older write",
       {{'t', 3, "t", nullptr}, {'w', 1, "a", nullptr}, {'t', 4, "t", "a"}}},
      {"a newer write refills an emptied slot",
       {{'w', 1, "a", nullptr}, {'t', 2, "t", "a"}, {'w', 3, "c", nullptr}, {'t', 4, "t", "c"}}},
      {"an older take gets nothing and leaves the newer frame",
       {{'w', 2, "b", nullptr}, {'t', 1, "t", nullptr}, {'t', 3, "t", "b"}}},
      {"an older clear leaves the newer frame",
       {{'w', 2, "b", nullptr}, {'c', 1, "", nullptr}, {'t', 3, "t", "b"}}},
  };
  for (const Case& c : cases) {
    DriveHub hub;
    for (size_t i = 0; i < c.ops.size(); ++i) {
      const Op& op = c.ops[i];
      if (op.what == 'w') {
        (void)hub.write("o", "s", "t", op.text, op.seq);
      } else if (op.what == 'c') {
        hub.clear("o", "s", op.seq);
      } else {
        const auto want = op.want ? std::optional<std::string>(op.want) : std::nullopt;
        EXPECT_EQ(hub.take("o", "s", op.text, op.seq), want) << c.name << ", step " << i;
      }
    }
  }
}

// Emptied slots are remembered only while a request in flight is older:
// taking the drives of many shells leaves a bounded table, while the slots
// emptied after a request still in flight keep stopping it.
TEST(DriveHubTable, EmptiedSlotsAreForgottenOnceNoOlderRequestIsInFlight) {
  DriveHub hub;
  arrival::InFlight late = arrival::arrive();  // an old write, still on its way
  constexpr int kShells = 20000;
  for (int i = 0; i < kShells; ++i) {
    const std::string shell = std::to_string(i);
    ASSERT_TRUE(hub.write("o", shell, "t", "f"));
    ASSERT_EQ(hub.take("o", shell, "t"), "f");
  }
  EXPECT_EQ(hub.size(), size_t{kShells});
  EXPECT_FALSE(hub.write("o", "0", "t", "late", late.seq())) << "the emptied slot was forgotten";
  late = arrival::InFlight();
  for (int i = 0; i < kShells; ++i) {
    const std::string shell = "again-" + std::to_string(i);
    ASSERT_TRUE(hub.write("o", shell, "t", "f"));
    ASSERT_EQ(hub.take("o", shell, "t"), "f");
  }
  EXPECT_LT(hub.size(), size_t{kShells} / 2) << "emptied slots pile up";
}

// Threads on many slots at once (the slots spread over the table's locks):
// each sees its own frames, and only its own.
TEST(DriveHubTable, ManySlotsFromManyThreads) {
  DriveHub hub;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&hub, &wrong, t] {
      const std::string owner = "o" + std::to_string(t);
      for (int round = 0; round < 50; ++round) {
        const std::string frame = owner + "/" + std::to_string(round);
        for (int s = 0; s < 20; ++s) hub.write(owner, std::to_string(s), "t", frame);
        for (int s = 0; s < 20; ++s) wrong += hub.take(owner, std::to_string(s), "t") != frame;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The conversations of one connection, checked byte for byte.
// The slots' room: a large frame is admitted by its length only while it
// fits, a small one always; small writes fill the room kept for them, but
// a frame in place of another always fits; takes and clears give it back.
TEST(DriveHubTable, SlotRoomAdmitsByLengthAndTakesAndClearsGiveItBack) {
  constexpr size_t kLarge = 300 * 1024;
  DriveHub hub(SlotLimits{1 << 20, 0, 64 * 1024});
  const std::string large(kLarge, 'L');
  // A large frame in place of another gives the other's room back: many
  // drives to one shell before a poll never fill the slots.
  for (int i = 0; i < 10; ++i) {
    auto room = hub.admit(kLarge + 100);
    ASSERT_TRUE(room) << "drive " << i << " to one shell was refused: the frames it replaced "
                      << "kept their room";
    ASSERT_TRUE(hub.write("o", "one-shell", "t", large, arrival::next(), &*room));
  }
  EXPECT_EQ(hub.take("o", "one-shell", "t"), large);
  EXPECT_EQ(hub.bytes(), 0u) << "the frames replaced in one slot kept their room";
  std::vector<DriveHub::Room> rooms;
  for (int i = 0; i < 3; ++i) {
    auto room = hub.admit(kLarge + 100);
    ASSERT_TRUE(room) << "frame " << i;
    ASSERT_TRUE(hub.write("o", "large-" + std::to_string(i), "t", large, arrival::next(), &*room));
  }
  EXPECT_FALSE(hub.admit(kLarge + 100)) << "a fourth large frame was admitted";
  ASSERT_TRUE(hub.admit(kAlwaysAdmitted)) << "a small frame was refused";
  // Small writes go in until the room kept for them is spent...
  int small = 0;
  while (small < 1000 &&
         hub.write("o", "small-" + std::to_string(small), "t", std::string(1000, 's'))) {
    ++small;
  }
  EXPECT_GT(small, 20);
  EXPECT_LT(small, 200);
  EXPECT_EQ(hub.take("o", "small-" + std::to_string(small), "t"), std::nullopt)
      << "a refused write filled its slot";
  // ...but one in place of a frame always fits.
  EXPECT_TRUE(hub.write("o", "small-0", "t", std::string(2000, 'r')));
  // Takes and clears pass while it is full, and give the room back.
  EXPECT_EQ(hub.take("o", "large-0", "t"), large);
  hub.clear("o", "large-1");
  EXPECT_TRUE(hub.admit(kLarge + 100));
  EXPECT_EQ(hub.take("o", "large-1", "t"), std::nullopt);
  for (int i = 0; i < small; ++i) hub.clear("o", "small-" + std::to_string(i));
  (void)hub.take("o", "large-2", "t");
  EXPECT_EQ(hub.bytes(), 0u) << "the slots' bytes were not all given back";
}

// Frames above kSlotKeptFrame, stored or still being read, leave the kept
// room to the smaller drives users send.
TEST(DriveHubTable, LargestFramesLeaveTheKeptRoomToSmallerOnes) {
  constexpr size_t kMiB = size_t{1} << 20;
  DriveHub hub(SlotLimits{32 * kMiB, 16 * kMiB, 0});
  const size_t largest = kSlotKeptFrame + kMiB;
  std::vector<DriveHub::Room> rooms;
  auto admitted = [&](size_t body) {
    auto room = hub.admit(body);
    if (room) rooms.push_back(std::move(*room));
    return room.has_value();
  };
  EXPECT_TRUE(admitted(largest));
  EXPECT_FALSE(admitted(largest)) << "the largest frames took the kept room";
  EXPECT_TRUE(admitted(kSlotKeptFrame));
  EXPECT_TRUE(admitted(kSlotKeptFrame));
  EXPECT_FALSE(admitted(kSlotKeptFrame)) << "more than the slots' bytes were admitted";
  rooms.clear();
  EXPECT_EQ(hub.bytes(), 0u);
}

// A take bounded by its answer's room leaves a larger frame untouched and
// says what its answer needs; with that room it takes it.
TEST(DriveHubTable, TakeIfAnswerFitsLeavesAFrameWhoseAnswerDoesNotFit) {
  DriveHub hub;
  const std::string frame(100 * 1024, 'f');
  hub.write("o", "s", "t", frame);
  DriveHub::Taken left = hub.take_if_answer_fits("o", "s", "t", codec::kUncountedBytes);
  EXPECT_FALSE(left.frame.has_value()) << "the frame left its slot";
  EXPECT_EQ(left.answer_needs, drive_result_bytes(frame));
  DriveHub::Taken taken = hub.take_if_answer_fits("o", "s", "t", left.answer_needs);
  EXPECT_TRUE(taken.frame == frame) << "the frame was not taken whole";
  EXPECT_EQ(taken.answer_needs, 0u);
  // A wrong token needs no answer room: it empties the slot as ever.
  hub.write("o", "s", "t", frame);
  EXPECT_EQ(hub.take_if_answer_fits("o", "s", "u", 0).answer_needs, 0u);
  EXPECT_EQ(hub.take("o", "s", "t"), std::nullopt);
}

TEST(DriveHubService, OneConnectionWriteTakeClearAndUnknownKinds) {
  auto hub = std::make_shared<DriveHub>();
  const std::string name = start_hub(hub);
  LocalStream c = open_raw(name);
  send_raw(c, kHello + write_req("t", "a") + write_req("t", "b") + take_req("t"));
  EXPECT_EQ(read_n(c, kServed.size()), kServed);
  send_raw(c, take_req("t"));
  EXPECT_EQ(read_n(c, kNothing.size()), kNothing);  // second take: {}, not a null frame

  // Unknown kinds are ignored and the connection goes on.
  send_raw(c, request("bogus", "{}") + request("drive_result", "null") + write_req("t", "b") +
                  take_req("other"));
  EXPECT_EQ(read_n(c, kNothing.size()), kNothing);
  send_raw(c, take_req("t"));  // the wrong-token take emptied the slot
  EXPECT_EQ(read_n(c, kNothing.size()), kNothing);

  send_raw(c, write_req("t", "b") + kClearReq + take_req("t"));
  EXPECT_EQ(read_n(c, kNothing.size()), kNothing);

  // A known kind whose payload does not decode ends this connection only,
  // without a reply; what came before it keeps its effect.
  send_raw(c, write_req("t", "b") + request("drive_take", R"({"owner":"ferrin","shell_id":"s0"})") +
                  take_req("t"));
  EXPECT_EQ(read_to_end(c), "");
  EXPECT_EQ(send_drive_take(name, "ferrin", "s0", "t").value(), "b");
}

TEST(DriveHubService, ClientCalls) {
  auto hub = std::make_shared<DriveHub>();
  const std::string name = start_hub(hub);
  ASSERT_TRUE(send_drive_write(name, "ferrin", "mock-shell-0", "tok", "x=0.9").ok());
  ASSERT_TRUE(send_drive_write(name, "ferrin", "mock-shell-0", "tok", "x=0.5").ok());
  auto served = send_drive_take(name, "ferrin", "mock-shell-0", "tok");
  ASSERT_TRUE(served.ok()) << served.error().message;
  EXPECT_EQ(served.value(), "x=0.5");
  EXPECT_EQ(send_drive_take(name, "ferrin", "mock-shell-0", "tok").value(), std::nullopt);

  ASSERT_TRUE(send_drive_write(name, "ferrin", "mock-shell-0", "tok", "x=0.1").ok());
  ASSERT_TRUE(send_drive_clear(name, "ferrin", "mock-shell-0").ok());
  EXPECT_EQ(hub->take("ferrin", "mock-shell-0", "tok"), std::nullopt);

  auto none = send_drive_clear(testutil::unique_socket_name("none"), "o", "s");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, IoKind::kNotFound);
}

// A one-way write followed at once by a take from a new connection always
// finds the frame: the writer's close waits until the hub has read it.
TEST(DriveHubService, OneWayWriteIsSeenByTheNextTake) {
  auto hub = std::make_shared<DriveHub>();
  const std::string name = start_hub(hub);
  for (int i = 0; i < 300; ++i) {
    const std::string frame = "x=" + std::to_string(i);
    ASSERT_TRUE(send_drive_write(name, "ferrin", "s0", "tok", frame).ok());
    auto served = send_drive_take(name, "ferrin", "s0", "tok");
    ASSERT_TRUE(served.ok());
    ASSERT_EQ(served.value(), frame) << "round " << i;
  }
}

TEST(DriveHubService, BadInputEndsThatConnectionOnly) {
  auto hub = std::make_shared<DriveHub>();
  const std::string name = start_hub(hub);
  // A client that stays connected across all of the bad ones.
  LocalStream steady = open_raw(name);
  send_raw(steady, kHello + write_req("t", "b"));

  const std::string hello_body = R"({"protocol_version":1,"kind":"hello","payload":)";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"length above the limit", kHello + testutil::length_prefix(16777217)},
      {"length 0", kHello + testutil::length_prefix(0)},
      {"invalid JSON", kHello + framed("{\"protocol_version\":1,")},
      {"invalid UTF-8", kHello + framed("{\"protocol_version\":1,\"kind\":\"drive_take\xff\"}")},
      {"junk after the JSON", kHello + framed(R"({"protocol_version":1,"kind":"x"} x)")},
      {"repeated key", kHello + framed(R"({"protocol_version":1,"kind":"x","kind":"drive_take"})")},
      {"no hello", ""},
      {"hello of another kind", framed(R"({"protocol_version":1,"kind":"ping","payload":null})")},
      {"hello version 0", framed(hello_body + R"({"protocol_version":0,"role":"brain"}})")},
      {"hello of a broker", framed(hello_body + R"({"protocol_version":1,"role":"broker"}})")},
      {"hello as Brain", framed(hello_body + R"({"protocol_version":1,"role":"Brain"}})")},
      {"hello without payload", framed(R"({"protocol_version":1,"kind":"hello"})")},
  };
  for (const auto& c : cases) {
    LocalStream s = open_raw(name);
    // A valid take follows the bad bytes: no reply may come for it.
    send_raw(s, c.bytes + take_req("t"));
    EXPECT_EQ(read_to_end(s), "") << c.what;
  }
  {
    // A frame cut short by the end of the stream.
    LocalStream s = open_raw(name);
    send_raw(s, kHello + take_req("t").substr(0, 10));
    s.shutdown_write();
    EXPECT_EQ(read_to_end(s), "") << "cut short";
  }
  // The server goes on: the steady client and a new one are still served.
  send_raw(steady, take_req("t"));
  EXPECT_EQ(read_n(steady, kServed.size()), kServed);
  EXPECT_TRUE(send_drive_write(name, "ferrin", "s0", "t", "b").ok());
  EXPECT_EQ(send_drive_take(name, "ferrin", "s0", "t").value(), "b");
}

// A raw NUL after a valid take (or anywhere in it) makes the body invalid: the
// hub must not read the take up to the NUL and serve it.
TEST(DriveHubService, TakeWithARawNulEndsTheConnectionAndLeavesTheSlot) {
  auto hub = std::make_shared<DriveHub>();
  const std::string name = start_hub(hub);
  ASSERT_TRUE(send_drive_write(name, "ferrin", "s0", "t", "b").ok());
  const std::string take_body =
      R"({"protocol_version":1,"kind":"drive_take","payload":{"owner":"ferrin","shell_id":"s0","token":"t"}})";
  ASSERT_EQ(framed(take_body), take_req("t"));
  for (const auto& c : testutil::with_raw_nul(take_body)) {
    LocalStream s = open_raw(name);
    send_raw(s, kHello + framed(c.text) + take_req("t"));
    s.shutdown_write();  // a hub that read on would answer, then see the end
    EXPECT_EQ(read_to_end(s), "") << c.name;
  }
  EXPECT_EQ(send_drive_take(name, "ferrin", "s0", "t").value(), "b");
}

// A large drive that arrived first waits for its share of the frame budget
// while a later small one goes straight in and is taken: the large one,
// applied once the budget is free, must not come after it.
TEST(DriveHubService, AnOlderFrameWaitingForTheBudgetNeverComesAfterANewerOne) {
  auto hub = std::make_shared<DriveHub>();
  const std::string name = start_hub(hub);
  codec::FrameBudget& budget = codec::daemon_frame_budget();
  // Clients that send the first part of a large frame and then nothing
  // hold it all: the largest frames while they leave the kept bytes, then
  // frames no larger than those.
  std::vector<LocalStream> stallers;
  size_t held = 0;
  auto stall = [&](size_t n) {
    stallers.push_back(open_raw(name));
    send_raw(stallers.back(), kHello + testutil::length_prefix(static_cast<uint32_t>(n)) +
                                  std::string(codec::kUncountedBytes, ' '));
    held += n;
    ASSERT_TRUE(testutil::eventually([&] { return budget.in_use() == held; }, 10s))
        << "a stalling client did not take its share";
  };
  while (held + frame::MAX_FRAME_BYTES + budget.kept() <= budget.total()) {
    ASSERT_NO_FATAL_FAILURE(stall(frame::MAX_FRAME_BYTES));
  }
  while (held < budget.total()) {
    ASSERT_NO_FATAL_FAILURE(stall(std::min(budget.kept(), budget.total() - held)));
  }
  const size_t stalled = stallers.size();

  // A: 131 KiB, more than is read without a share. Its take on the same
  // connection is answered once A has been applied.
  LocalStream a = open_raw(name);
  std::thread a_writer(
      [&] { send_raw(a, kHello + write_req("t", std::string(131 * 1024, 'A')) + take_req("t")); });
  EXPECT_TRUE(testutil::eventually([&] { return arrival::in_flight() == stalled + 1; }, 10s))
      << "A did not arrive";
  ASSERT_TRUE(send_drive_write(name, "ferrin", "s0", "t", "b").ok());  // B
  EXPECT_EQ(send_drive_take(name, "ferrin", "s0", "t").value(), "b");

  stallers.clear();  // the budget comes free and A goes on
  a_writer.join();
  EXPECT_EQ(read_n(a, kNothing.size()), kNothing) << "the older frame came after the newer one";
  EXPECT_EQ(hub->take("ferrin", "s0", "t"), std::nullopt);
}

// A frame that does not fit the slots' room is refused by its length,
// unread: its client is told it was not taken, and nothing fills its slot.
// Takes and clears pass while the slots are full.
TEST(DriveHubService, AFrameRefusedForRoomIsNotTakenAndTakesStillPass) {
  auto hub = std::make_shared<DriveHub>(SlotLimits{1 << 20, 0, 64 * 1024});
  const std::string name = start_hub(hub);
  const std::string large(600 * 1024, 'L');
  ASSERT_TRUE(send_drive_write(name, "ferrin", "s0", "tok", large).ok());
  auto refused = send_drive_write(name, "ferrin", "s1", "tok", large);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().sent) << refused.error().message;
  EXPECT_EQ(hub->take("ferrin", "s1", "tok"), std::nullopt);
  {
    // Its length alone refuses it: a client that has sent no more than the
    // first part is told so at once, not kept until its body would come.
    auto s = transport::dial(name);
    ASSERT_TRUE(s.ok()) << s.error().message;
    const std::string whole =
        request("drive_write",
                R"({"owner":"ferrin","shell_id":"s1","token":"tok","frame":")" + large + R"("})");
    send_raw(*s, whole.substr(0, codec::kReadBeforeAdmit));
    char byte = 0;
    auto seen = testutil::await_peer(*s, &byte, 10s);
    ASSERT_TRUE(seen) << "the hub kept the connection of a frame it had no room for";
    EXPECT_TRUE(seen->bytes > 0 && byte == platform::kRefusedByte)
        << "the hub did not refuse the frame by its length with the refusal byte";
    s->abandon();
  }
  ASSERT_TRUE(send_drive_write(name, "ferrin", "s2", "tok", "x=0.9").ok());
  ASSERT_TRUE(send_drive_clear(name, "ferrin", "s2").ok());
  auto served = send_drive_take(name, "ferrin", "s0", "tok");
  ASSERT_TRUE(served.ok()) << served.error().message;
  EXPECT_EQ(served.value(), large);
  EXPECT_TRUE(send_drive_write(name, "ferrin", "s1", "tok", large).ok()) << "no room came back";
}

// A small frame is read before it can be refused: past the room kept for
// small frames it is not stored, and the hub says so with the refusal byte
// before it closes, on every platform. The client finishes only once the
// hub has closed, when a Windows client's flush cannot be trusted (under
// Wine it succeeds): the refusal must come from the byte.
TEST(DriveHubService, ASmallFrameBeyondTheRoomIsNotStored) {
  auto hub = std::make_shared<DriveHub>(SlotLimits{64 * 1024, 0, 0});
  ASSERT_TRUE(hub->write("filler", "s", "t", std::string(60 * 1024, 'f')));
  const std::string name = start_hub(hub);
  const std::string small(8 * 1024, 's');
  auto s = transport::dial(name);
  ASSERT_TRUE(s.ok()) << s.error().message;
  send_raw(*s, write_req("tok", small));
  char byte = 0;
  ASSERT_TRUE(testutil::await_peer(*s, &byte, 10s))
      << "the hub kept the connection of a frame it had no room for";
  IoResult<void> closed = s->finish_one_way();
  ASSERT_FALSE(closed.ok()) << "a frame refused after it was read was reported as taken";
  EXPECT_EQ(closed.error().kind, IoKind::kConnectionRefused) << closed.error().message;
  EXPECT_EQ(hub->take("ferrin", "s0", "tok"), std::nullopt) << "the frame was stored";
  auto refused = send_drive_write(name, "ferrin", "s0", "tok", small);
  ASSERT_FALSE(refused.ok()) << "a frame refused after it was read was reported as taken";
  EXPECT_TRUE(refused.error().refused) << refused.error().message;
  EXPECT_FALSE(refused.error().sent) << refused.error().message;
  ASSERT_TRUE(send_drive_write(name, "filler", "s", "t", "x").ok()) << "a frame in place failed";
}

// A take whose answer gets no share of the answer budget in time ends
// unanswered and leaves its frame; once the budget is free it is served.
TEST(DriveHubService, ATakeWithoutRoomForItsAnswerLeavesTheFrame) {
  auto hub = std::make_shared<DriveHub>();
  const std::string name = start_hub(hub);
  const std::string frame(200 * 1024, 'f');
  ASSERT_TRUE(send_drive_write(name, "ferrin", "s0", "tok", frame).ok());
  {
    codec::FrameBudget::Share all = answers::daemon_answer_budget().take(answers::kAnswerBytes);
    auto small = send_drive_take(name, "ferrin", "s1", "tok");
    EXPECT_TRUE(small.ok()) << "a small answer waited for the budget";
    auto unanswered = send_drive_take(name, "ferrin", "s0", "tok");
    ASSERT_FALSE(unanswered.ok());
    EXPECT_EQ(unanswered.error().kind, IoKind::kUnexpectedEof) << unanswered.error().message;
  }
  auto served = send_drive_take(name, "ferrin", "s0", "tok");
  ASSERT_TRUE(served.ok()) << served.error().message;
  EXPECT_EQ(served.value(), frame);
}

// A take whose client is gone before its answer is written gives its
// share of the answer budget back: no room is kept for answers nobody reads.
TEST(DriveHubService, ATakeWhoseClientIsGoneGivesItsAnswerShareBack) {
  DriveHub hub;
  ASSERT_TRUE(hub.write("ferrin", "s0", "t", std::string(200 * 1024, 'f')));
  codec::FrameBudget budget(answers::kAnswerBytes);
  auto pair = platform::local_stream_pair();
  ASSERT_TRUE(pair.ok());
  send_raw(pair->second, kHello + take_req("t"));
  pair->second.abandon();  // gone before the answer
  auto served = serve_conn(pair->first, hub, service::default_bounds(), budget);
  EXPECT_FALSE(served.ok()) << "an answer was written to a client that was gone";
  EXPECT_EQ(budget.in_use(), 0u) << "an answer that could not be written kept its share";
}

// At the cap a connection is served for what its client sent together,
// then ends: requests that came with others are served, after a one-way
// request or an answered one alike; one sent after they were served is left
// unread and refused, so that its client sees it not taken.
TEST(DriveHubService, AtTheCapAConnectionServesWhatCameTogetherAndLeavesWhatCameAfter) {
  const struct {
    const char* what;
    std::string together;             // after the hello, in one write
    std::string answers;              // what comes back before the end
    std::string after;                // sent once the write that came together is applied
    std::optional<std::string> held;  // the slot's frame at the end
  } cases[] = {
      {"a write and a take", write_req("t", "b") + take_req("t"), kServed, "", std::nullopt},
      {"a take, then a write and a take", take_req("t") + write_req("t", "b") + take_req("t"),
       kNothing + kServed, "", std::nullopt},
      {"a write, then another once it was applied", write_req("t", "a"), "", write_req("t", "b"),
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriveHub hub;
    auto pair = platform::local_stream_pair();
    ASSERT_TRUE(pair.ok());
    const std::atomic<bool> crowded{true};
    codec::ReadBounds bounds = service::default_bounds();
    bounds.idle = 5s;  // a connection that goes on at the cap still ends
    bounds.crowded = &crowded;
    bounds.crowded_idle = 1s;
    std::thread server([&] {
      (void)serve_conn(pair->first, hub, bounds);
      pair->first.abandon();  // as an accepted stream closes: at once
    });
    LocalStream& client = pair->second;
    send_raw(client, kHello + c.together);
    EXPECT_EQ(read_n(client, c.answers.size()), c.answers)
        << "requests sent together at the cap were not all served";
    if (c.after.empty()) {
      EXPECT_EQ(read_to_end(client), "") << "the connection went on at the cap";
    } else {
      EXPECT_TRUE(testutil::eventually([&] { return hub.bytes() > 0; }, 5s)) << "not applied";
      send_raw(client, c.after);
      auto taken = client.finish_one_way(5s);
      EXPECT_FALSE(taken.ok())
          << "a request sent after the others at the cap was read and dropped, and its client "
             "told it was taken";
      if (!taken.ok()) {
        EXPECT_EQ(taken.error().kind, IoKind::kConnectionRefused) << taken.error().message;
      }
    }
    server.join();
    EXPECT_EQ(hub.take("ferrin", "s0", "t"), c.held);
  }
}

TEST(DriveHubService, ConnectionOfAnotherUserIsClosedUnread) {
  if (auto why = testutil::no_other_user()) GTEST_SKIP() << *why;
  auto hub = std::make_shared<DriveHub>();
  const std::string name = start_hub(hub);
  const std::string bytes = kHello + write_req("t", "intruder") + take_req("t");
  EXPECT_TRUE(testutil::other_user_is_closed_unread(name, bytes));
  EXPECT_EQ(hub->take("ferrin", "s0", "t"), std::nullopt);
  EXPECT_TRUE(send_drive_write(name, "ferrin", "s0", "t", "mine").ok());
  EXPECT_EQ(hub->take("ferrin", "s0", "t"), "mine");
}

}  // namespace
}  // namespace qor::drivehub
