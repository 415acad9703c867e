#include "wire/crew.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "testutil/wait.h"

namespace qor::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits by spinning: sleeps under Wine are far coarser than the keep-idle
// time the hand-offs are spaced around.
void spin_for(std::chrono::microseconds d) {
  const auto until = Clock::now() + d;
  while (Clock::now() < until) {
  }
}

// What the jobs of a test share: the places they hold, as an accept loop's
// connections do, and how often each ran. Every job holds it, so a job the
// crew still holds after a failed test touches nothing freed.
struct Tally {
  Tally(int places, int jobs) : free(places), runs(static_cast<size_t>(jobs), 0) {}
  std::mutex mu;
  std::condition_variable changed;  // a job ran or gave its place back
  int free;                         // guarded by mu
  int ran = 0;                      // guarded by mu
  std::vector<int> runs;            // guarded by mu
};

// Holds a place from its hand-off until the crew destroys it, and takes a
// while yet to let go of the rest, as a connection's job does: the next
// hand-off may come meanwhile.
class Counted : public Crew::Job {
 public:
  Counted(std::shared_ptr<Tally> tally, int id, std::chrono::microseconds busy)
      : tally_(std::move(tally)), id_(id), busy_(busy) {}
  ~Counted() override {
    {
      std::lock_guard<std::mutex> lock(tally_->mu);
      ++tally_->free;
    }
    tally_->changed.notify_all();
    spin_for(200us);
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  void run() override {
    spin_for(busy_);
    {
      std::lock_guard<std::mutex> lock(tally_->mu);
      ++tally_->runs[static_cast<size_t>(id_)];
      ++tally_->ran;
    }
    tally_->changed.notify_all();
  }

 private:
  std::shared_ptr<Tally> tally_;
  const int id_;
  const std::chrono::microseconds busy_;
};

// A thousand jobs each way handed to a crew whose threads wait 1 ms idle, at most
// kPlaces alive at once as an accept loop has places. Each job runs exactly
// once, without waiting for a later hand-off, and the crew never has more
// threads than places.
TEST(Crew, EveryJobRunsOnceAndThreadsNeverOutnumberThePlaces) {
  constexpr int kJobs = 1000;
  constexpr int kPlaces = 4;
  const struct {
    const char* what;
    bool in_rounds;
  } cases[] = {
      // Rounds of 1 to 4 jobs 0 to 2 ms apart: bursts need more threads, and
      // the first hand-off of a round, 0 to 2 ms after the last round has
      // run, often meets a thread whose wait is ending.
      {"hand-offs as idle threads time out", true},
      // Every place taken again as soon as it comes back, while the thread
      // that gave it back still lets go of its job.
      {"hand-offs at the cap", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto crew = std::make_shared<Crew>(1ms);
    auto tally = std::make_shared<Tally>(kPlaces, kJobs);
    for (int i = 0; i < kJobs; ++i) {
      std::unique_lock<std::mutex> lock(tally->mu);
      ASSERT_TRUE(tally->changed.wait_for(lock, 10s, [&] { return tally->free > 0; }))
          << "no place came back within 10 s after " << i << " hand-offs";
      --tally->free;
      lock.unlock();
      Crew::serve(crew, std::make_unique<Counted>(tally, i, i % 3 * 300us));
      if (!c.in_rounds) continue;
      const int in_ten = i % 10;
      if (in_ten == 0 || in_ten == 2 || in_ten == 5 || in_ten == 9) {  // the round's last
        lock.lock();
        ASSERT_TRUE(tally->changed.wait_for(lock, 10s, [&] { return tally->ran == i + 1; }))
            << i + 1 - tally->ran
            << " of the jobs handed off did not run within 10 s: a hand-off was lost";
        lock.unlock();
      }
      spin_for(std::chrono::microseconds(i * 7919 % 2000));
    }
    {
      std::unique_lock<std::mutex> lock(tally->mu);
      EXPECT_TRUE(tally->changed.wait_for(lock, 10s, [&] { return tally->free == kPlaces; }))
          << kPlaces - tally->free << " jobs were not run and let go within 10 s";
      int wrong = 0;
      for (int runs : tally->runs) wrong += runs == 1 ? 0 : 1;
      EXPECT_EQ(wrong, 0) << "jobs that did not run exactly once";
    }
    EXPECT_LE(crew->most_threads(), static_cast<size_t>(kPlaces))
        << "more threads than places: a place came back before its thread was idle";
    EXPECT_TRUE(testutil::eventually([&] { return crew->threads() == 0; }, 10s))
        << crew->threads() << " threads still alive long after their keep-idle time";
  }
}

}  // namespace
}  // namespace qor::service
