#include "wire/frame_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/wait.h"
#include "wire/codec.h"
#include "wire/raw_wire_testutil.h"

namespace qor::codec {
namespace {

using namespace std::chrono_literals;
using platform::LocalStream;

// Bounds far above what the frames of these tests need, but for the one a
// case is about.
ReadBounds bounds() {
  ReadBounds b;
  b.idle = 10s;
  b.stall = 1s;
  b.min_bytes_per_second = 1 << 20;
  b.share_wait = 10s;
  b.crowded_idle = 200ms;
  b.crowded_share_wait = 200ms;
  return b;
}

// One frame of a valid envelope whose body is exactly `n` bytes.
std::string frame_of_size(size_t n) {
  std::string body = R"({"protocol_version":1,"kind":"big","payload":")";
  const std::string tail = R"("})";
  body.append(n - body.size() - tail.size(), 'x');
  return testutil::framed(body + tail);
}

TEST(FrameBudget, AShareLargerThanTheBudgetTakesAllOfItAndOthersWaitTheirTurn) {
  FrameBudget budget(100);
  std::atomic<bool> second{false};
  std::thread waiter;
  {
    FrameBudget::Share big = budget.take(1000);  // admitted alone
    EXPECT_EQ(budget.in_use(), 100u);
    waiter = std::thread([&] {
      FrameBudget::Share small = budget.take(10);
      second = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second.load()) << "a share was taken beyond the budget";
  }
  EXPECT_TRUE(testutil::eventually([&] { return second.load(); }, 5s))
      << "the waiting share was not taken once the budget was given back";
  waiter.join();
  EXPECT_EQ(budget.in_use(), 0u);
}

// A share taken at once, or nothing.
std::optional<FrameBudget::Share> take_now(FrameBudget& budget, size_t bytes) {
  FrameBudget::Place place = budget.line_up(bytes);
  return budget.take_within(place, 0ms);
}

// The line goes by size, then by arrival: a small frame never waits behind
// a large one, and a large one gets its turn once the smaller are served.
TEST(FrameBudget, TheLineIsServedSmallestFirstThenFirstCome) {
  FrameBudget budget(100);
  auto held = take_now(budget, 100);
  ASSERT_TRUE(held);
  FrameBudget::Place large = budget.line_up(80);
  FrameBudget::Place medium = budget.line_up(30);
  FrameBudget::Place medium_later = budget.line_up(30);
  FrameBudget::Place small = budget.line_up(10);
  EXPECT_EQ(budget.waiting(), 4u);
  EXPECT_TRUE(budget.first_in_line(small));
  EXPECT_FALSE(budget.take_within(small, 0ms)) << "a share was taken beyond the budget";
  held.reset();
  EXPECT_FALSE(budget.take_within(large, 0ms)) << "a large frame went before smaller ones";
  EXPECT_FALSE(budget.take_within(medium_later, 0ms)) << "a later frame went before an earlier";
  auto s = budget.take_within(small, 0ms);
  auto m = budget.take_within(medium, 0ms);
  auto m2 = budget.take_within(medium_later, 0ms);
  ASSERT_TRUE(s && m && m2);
  EXPECT_TRUE(budget.first_in_line(large));
  EXPECT_FALSE(budget.take_within(large, 0ms)) << "a share was taken beyond the budget";
  s.reset();
  m.reset();
  m2.reset();
  EXPECT_TRUE(budget.take_within(large, 0ms));
  EXPECT_EQ(budget.waiting(), 0u);
  EXPECT_EQ(budget.in_use(), 0u);

  // A place that leaves the line lets the next one go.
  held = take_now(budget, 100);
  ASSERT_TRUE(held);
  FrameBudget::Place first = budget.line_up(10);
  FrameBudget::Place next = budget.line_up(20);
  held.reset();
  EXPECT_FALSE(budget.take_within(next, 0ms));
  first = FrameBudget::Place();
  EXPECT_TRUE(budget.take_within(next, 0ms));
}

// Shares above the kept bytes leave them free: smaller frames are served
// beside the largest ones, which wait for each other.
TEST(FrameBudget, SharesAboveTheKeptBytesLeaveThemToSmallerOnes) {
  FrameBudget budget(100, 20);
  auto large = take_now(budget, 50);
  ASSERT_TRUE(large);
  EXPECT_FALSE(take_now(budget, 40)) << "a large share took the kept bytes";
  auto small = take_now(budget, 20);
  auto next = take_now(budget, 20);
  EXPECT_TRUE(small && next) << "a small share waited for a large one";
  EXPECT_FALSE(take_now(budget, 20)) << "a share was taken beyond the budget";
  large.reset();
  EXPECT_TRUE(take_now(budget, 40));
  // One too large to leave them waits for the whole budget.
  small.reset();
  next.reset();
  EXPECT_TRUE(take_now(budget, 90));
  EXPECT_TRUE(take_now(budget, 1000));
}

// A connection whose frame is over the budget waits before it reads the
// rest of the body, and is served once the budget is free again.
TEST(FrameBudget, AFrameReaderWaitsForItsShareAndIsThenServed) {
  FrameBudget budget(kUncountedBytes + 1);
  auto pair = platform::local_stream_pair();
  ASSERT_TRUE(pair.ok());
  std::thread writer([&] {
    const std::string bytes = frame_of_size(3 * kUncountedBytes);
    (void)pair->first.write_all(bytes.data(), bytes.size());
  });
  std::atomic<bool> served{false};
  std::thread reader;
  {
    FrameBudget::Share held = budget.take(1);
    reader = std::thread([&] {
      FrameReader frames(pair->second, budget, {}, bounds());
      auto e = frames.read_envelope();
      served = e.ok() && e->kind == "big";
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(served.load()) << "the frame was read beyond the budget";
  }
  EXPECT_TRUE(testutil::eventually([&] { return served.load(); }, 5s))
      << "the frame was not served";
  reader.join();
  writer.join();
  EXPECT_EQ(budget.in_use(), 0u) << "the share outlived the frame";
}

// A client's bytes on its end of the stream, until the reader has ended
// (`stop`).
using Client = std::function<void(LocalStream& s, const std::atomic<bool>& stop)>;

Client sends(const std::string& bytes, bool then_close = false) {
  return [bytes, then_close](LocalStream& s, const std::atomic<bool>&) {
    (void)s.write_all(bytes.data(), bytes.size());
    if (then_close) s.shutdown_write();
  };
}

// `bytes` in parts: up to each split, then its pause; then the rest.
using Pause = std::pair<size_t, std::chrono::milliseconds>;
Client sends_in_parts(const std::string& bytes, std::vector<Pause> pauses) {
  return [bytes, pauses](LocalStream& s, const std::atomic<bool>&) {
    size_t sent = 0;
    for (const auto& [split, pause] : pauses) {
      (void)s.write_all(bytes.data() + sent, split - sent);
      sent = split;
      std::this_thread::sleep_for(pause);
    }
    (void)s.write_all(bytes.data() + sent, bytes.size() - sent);
  };
}

// `bytes` in two parts: the first `split` bytes, then after `pause` the rest.
Client sends_in_two(const std::string& bytes, size_t split, std::chrono::milliseconds pause) {
  return sends_in_parts(bytes, {{split, pause}});
}

// `first` at once, then `each` every `every` until stopped.
Client trickles(const std::string& first, const std::string& each,
                std::chrono::milliseconds every) {
  return [first, each, every](LocalStream& s, const std::atomic<bool>& stop) {
    (void)s.write_all(first.data(), first.size());
    while (!stop) {
      std::this_thread::sleep_for(every);
      if (!s.write_all(each.data(), each.size(), 1s)) return;
    }
  };
}

// What a daemon's connection gives a client that is slow, stalls, waits for
// its share or goes away: each case ends within its bound, with its error,
// having given back whatever share it took.
TEST(FrameBudget, AReaderEndsEachSlowOrWaitingFrameAtItsBound) {
  constexpr uint32_t kLarge = 256 * 1024;  // due 1 s + 250 ms after its first byte
  const std::string head = testutil::length_prefix(kLarge) + std::string(kUncountedBytes, ' ');
  // Frames in line before it: four of them ask less than the budget of
  // 1 MiB, but more with it; two and it ask less. With kRound bytes kept,
  // three and it fit the budget but not the room a larger frame may use.
  constexpr size_t kRound = 200 * 1024;
  const struct {
    const char* what;
    Client client;
    std::chrono::milliseconds hold = 0ms;  // the test holds the whole budget this long
    std::vector<size_t> ahead;             // frames in line first, leaving with the hold
    bool crowded = false;                  // the service is at its cap
    std::chrono::milliseconds share_wait = 10s;
    const char* outcome;  // the error, or "served"
    bool holds_no_share = false;
    // How far a body holding a share may fall behind the rate (0: no pace,
    // so that the frame's deadline and the stall bound are what end it).
    std::chrono::milliseconds share_slack = 0ms;
    // When the frames in line first leave, counted from when the reader is
    // in line behind them (0: with the hold).
    std::chrono::milliseconds ahead_leave = 0ms;
    size_t kept = 0;  // the budget's bytes kept for frames of at most that size
  } cases[] = {
      {"a client gone before the first part of its body",
       sends(testutil::length_prefix(frame::MAX_FRAME_BYTES) + "{\"protocol", true),
       10s,
       {},
       false,
       10s,
       "failed to fill whole buffer",
       true},
      {"a trickler",
       trickles(testutil::length_prefix(frame::MAX_FRAME_BYTES), " ", 50ms),
       0ms,
       {},
       false,
       10s,
       "69632 bytes of the frame's body did not come within 1066 ms",
       true},
      {"a body below the minimum rate",
       trickles(head, std::string(1024, ' '), 20ms),
       0ms,
       {},
       false,
       10s,
       "262144 bytes of the frame's body did not come within 1250 ms"},
      {"a body that stops after its share",
       sends(testutil::length_prefix(1 << 20) + std::string(kUncountedBytes + 1000, ' ')),
       0ms,
       {},
       false,
       10s,
       "the frame made no progress for 1 s"},
      {"a frame whose rest comes after its deadline would have passed, but for the share wait",
       sends_in_two(frame_of_size(kLarge), head.size(), 1600ms),
       1500ms,
       {},
       false,
       10s,
       "served"},
      {"a body that trickles once it has its share",
       trickles(head, " ", 50ms),
       0ms,
       {},
       false,
       10s,
       "the frame's body fell 500 ms behind 1 MiB/s while it held a share of the frame budget",
       false,
       500ms},
      {"at the cap, a frame holding its share whose client pauses",
       sends_in_two(frame_of_size(kLarge), head.size() + 1000, 300ms),
       0ms,
       {},
       true,
       10s,
       "served",
       false,
       500ms},
      {"a share that does not come",
       sends(head),
       10s,
       {},
       false,
       500ms,
       "the frame waited 500 ms for its share of the frame budget"},
      {"at the cap, a frame with no byte",
       sends(testutil::length_prefix(100) + "{"),
       0ms,
       {},
       true,
       10s,
       "the frame made no progress while the service was full"},
      {"a frame that waited past the slack for its share, then keeps the pace",
       sends_in_two(frame_of_size(kLarge), head.size() + 1000, 800ms),
       700ms,
       {},
       false,
       10s,
       "served",
       false,
       500ms},
      {"at the cap, a share waiter with more than a round before it",
       sends(head),
       10s,
       {kRound, kRound, kRound, kRound},
       true,
       10s,
       "the frame waited for its share of the frame budget while the service was full"},
      {"at the cap, a share waiter within a round, whose client sends at full speed",
       sends(frame_of_size(kLarge)),
       500ms,
       {kRound, kRound},
       true,
       10s,
       "served"},
      {"at the cap, a share waiter whose line comes within a round while it waits",
       sends(frame_of_size(kLarge)),
       600ms,
       {kRound, kRound, kRound, kRound},
       true,
       10s,
       "served",
       false,
       0ms,
       50ms},
      {"a frame whose first part came slowly, then keeps the pace from its grant",
       sends_in_parts(frame_of_size(kLarge),
                      {{kLengthBytes + 1, 600ms}, {head.size() + 1000, 250ms}}),
       0ms,
       {},
       false,
       10s,
       "served",
       false,
       500ms},
      {"at the cap, a share waiter above the kept bytes, within the budget but not its room",
       sends(head),
       10s,
       {kRound, kRound, kRound},
       true,
       10s,
       "the frame waited for its share of the frame budget while the service was full",
       false,
       0ms,
       0ms,
       kRound},
      {"at the cap, the share waiter first in line",
       sends(head),
       10s,
       {},
       true,
       500ms,
       "the frame waited 500 ms for its share of the frame budget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameBudget budget(size_t{1} << 20, c.kept);
    std::optional<FrameBudget::Share> held;
    if (c.hold > 0ms) held = budget.take(budget.total());
    std::vector<FrameBudget::Place> ahead;
    for (size_t bytes : c.ahead) ahead.push_back(budget.line_up(bytes));
    auto pair = platform::local_stream_pair();
    ASSERT_TRUE(pair.ok());
    // The client's end, to end the stream from here when the reader is late.
    auto client_end = pair->first.try_clone();
    ASSERT_TRUE(client_end.ok());
    const std::atomic<bool> crowded{c.crowded};
    ReadBounds b = bounds();
    b.crowded = &crowded;
    b.share_wait = c.share_wait;
    b.share_slack = c.share_slack;
    std::atomic<bool> ended{false};
    std::string outcome;
    std::thread reader([&] {
      FrameReader frames(pair->second, budget, {}, b);
      auto e = frames.read_envelope();
      outcome = e ? "served" : e.error().message;
      ended = true;
    });
    std::atomic<bool> stop{false};
    std::thread writer([&] { c.client(pair->first, stop); });
    // Watches what the reader takes until it ends, giving the budget back
    // once the case's hold is over.
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> behind;  // the reader in line
    size_t taken = 0;
    while (!ended && std::chrono::steady_clock::now() - started < 8s) {
      if (held && std::chrono::steady_clock::now() - started >= c.hold) {
        held.reset();
        ahead.clear();
      }
      if (c.ahead_leave > 0ms && !ahead.empty()) {
        if (!behind && budget.waiting() > ahead.size()) behind = std::chrono::steady_clock::now();
        if (behind && std::chrono::steady_clock::now() - *behind >= c.ahead_leave) ahead.clear();
      }
      taken = std::max(
          taken, budget.in_use() - (held ? budget.total() : 0) + budget.waiting() - ahead.size());
      std::this_thread::sleep_for(5ms);
    }
    const bool in_time = ended.load();
    // A reader past its bound is let go: the budget given back, the place
    // ahead gone, the client stopped and its stream ended.
    held.reset();
    ahead.clear();
    stop = true;
    if (!in_time) client_end->shutdown_write();
    reader.join();
    pair->second.abandon();  // ends a write the reader left
    writer.join();
    if (!in_time) {
      ADD_FAILURE() << "the reader did not end within its bound";
      continue;
    }
    EXPECT_EQ(outcome, c.outcome);
    if (c.holds_no_share) {
      EXPECT_EQ(taken, 0u) << "it took or awaited a share";
    }
    EXPECT_EQ(budget.in_use(), 0u) << "the share outlived the frame";
  }
}

}  // namespace
}  // namespace qor::codec
