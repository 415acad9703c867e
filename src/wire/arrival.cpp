#include "wire/arrival.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qor::arrival {
namespace {

// The numbers in flight, spread over stripes by thread so that connection
// threads seldom share a lock. A number is drawn and recorded under its
// stripe's lock, so a scan that read the counter first misses no number
// below what it read.
struct alignas(64) Stripe {
  std::mutex mu;
  std::vector<Seq> seqs;  // guarded by mu; a handful each
};
constexpr size_t kStripes = 16;

struct Table {
  std::atomic<Seq> next{1};
  std::array<Stripe, kStripes> stripes;
};

// Never destroyed: detached connection threads may end their requests while
// the process exits.
Table& table() {
  static Table& t = *new Table();
  return t;
}

}  // namespace

InFlight::InFlight(InFlight&& other) noexcept
    : seq_(std::exchange(other.seq_, 0)), stripe_(other.stripe_) {}

InFlight& InFlight::operator=(InFlight&& other) noexcept {
  if (this != &other) {
    end();
    seq_ = std::exchange(other.seq_, 0);
    stripe_ = other.stripe_;
  }
  return *this;
}

InFlight::~InFlight() { end(); }

void InFlight::end() {
  if (seq_ == 0) return;
  Stripe& s = table().stripes[stripe_];
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = std::find(s.seqs.begin(), s.seqs.end(), seq_);
  if (it != s.seqs.end()) {
    *it = s.seqs.back();
    s.seqs.pop_back();
  }
  seq_ = 0;
}

InFlight arrive() {
  Table& t = table();
  const size_t stripe = std::hash<std::thread::id>()(std::this_thread::get_id()) % kStripes;
  Stripe& s = t.stripes[stripe];
  std::lock_guard<std::mutex> lock(s.mu);
  const Seq seq = t.next.fetch_add(1);
  s.seqs.push_back(seq);
  return InFlight(seq, stripe);
}

Seq next() { return table().next.fetch_add(1); }

Seq oldest_in_flight() {
  Table& t = table();
  Seq oldest = t.next.load();
  for (Stripe& s : t.stripes) {
    std::lock_guard<std::mutex> lock(s.mu);
    for (const Seq seq : s.seqs) oldest = std::min(oldest, seq);
  }
  return oldest;
}

size_t in_flight() {
  size_t n = 0;
  for (Stripe& s : table().stripes) {
    std::lock_guard<std::mutex> lock(s.mu);
    n += s.seqs.size();
  }
  return n;
}

}  // namespace qor::arrival
