#include "wire/frame_budget.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testutil/wait.h"
#include "wire/codec.h"
#include "wire/raw_wire_testutil.h"

namespace qor::codec {
namespace {

using namespace std::chrono_literals;

const ReadBounds kBounds{10s, 10s};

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

// A connection whose frame is over the budget waits before it reads the
// body, and is served once the budget is free again.
TEST(FrameBudget, AFrameReaderWaitsForItsShareAndIsThenServed) {
  FrameBudget budget(kUncountedBytes + 1);
  const std::string body = R"({"protocol_version":1,"kind":"big","payload":")" +
                           std::string(kUncountedBytes, 'x') + "\"}";
  auto pair = platform::local_stream_pair();
  ASSERT_TRUE(pair.ok());
  std::thread writer([&] {
    const std::string bytes = testutil::framed(body);
    (void)pair->first.write_all(bytes.data(), bytes.size());
  });
  std::atomic<bool> served{false};
  std::thread reader;
  {
    FrameBudget::Share held = budget.take(1);
    reader = std::thread([&] {
      FrameReader frames(pair->second, budget, {}, kBounds);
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

// A connection waiting for its share whose client goes away ends at once,
// without waiting for its turn.
TEST(FrameBudget, AWaitingReaderWhoseClientWentAwayEndsWithoutItsTurn) {
  FrameBudget budget(kUncountedBytes + 1);
  FrameBudget::Share held = budget.take(budget.total());
  auto pair = platform::local_stream_pair();
  ASSERT_TRUE(pair.ok());
  const std::string bytes = testutil::length_prefix(frame::MAX_FRAME_BYTES) + "{\"protocol";
  ASSERT_TRUE(pair->first.write_all(bytes.data(), bytes.size()).ok());
  pair->first.shutdown_write();
  std::atomic<bool> ended{false};
  IoResult<frame::Envelope> result = err(IoError(IoKind::kOther, "not read"));
  std::thread reader([&] {
    FrameReader frames(pair->second, budget, {}, kBounds);
    result = frames.read_envelope();
    ended = true;
  });
  const bool in_time = testutil::eventually([&] { return ended.load(); }, 5s);
  if (!in_time) {
    FrameBudget::Share released = std::move(held);  // lets the reader finish
  }
  reader.join();
  ASSERT_TRUE(in_time) << "the reader waited for its turn although its client had gone";
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, IoKind::kUnexpectedEof);
}

// A client that announced a large frame and then sends nothing is given
// up on at the stall bound, even while its reader waits for a share.
TEST(FrameBudget, AReaderAwaitingItsShareGivesUpOnAClientThatStalls) {
  FrameBudget budget(kUncountedBytes + 1);
  FrameBudget::Share held = budget.take(1);
  auto pair = platform::local_stream_pair();
  ASSERT_TRUE(pair.ok());
  const std::string bytes = testutil::length_prefix(kUncountedBytes + 1) + "{";
  ASSERT_TRUE(pair->first.write_all(bytes.data(), bytes.size()).ok());
  std::atomic<bool> ended{false};
  IoResult<frame::Envelope> result = err(IoError(IoKind::kOther, "not read"));
  std::thread reader([&] {
    FrameReader frames(pair->second, budget, {}, ReadBounds{10s, 300ms});
    result = frames.read_envelope();
    ended = true;
  });
  const bool in_time = testutil::eventually([&] { return ended.load(); }, 5s);
  if (!in_time) pair->first.shutdown_write();  // lets the reader finish
  reader.join();
  ASSERT_TRUE(in_time) << "the reader waited on a client that sends nothing";
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, IoKind::kTimedOut);
  EXPECT_EQ(result.error().message, "the frame made no progress for 300 ms");
}

}  // namespace
}  // namespace qor::codec
