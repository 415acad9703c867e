/*
 * Bounds how many frame-body bytes are held at once with a byte-counting semaphore and a line of
 * waiters ordered by size, then by arrival. A caller lines up for a Place, waits in take_within
 * until its key heads the line and fits, and turns the Place into a Share. Dropping a Share gives
 * its bytes back, and dropping a Place leaves the line. Either one wakes every waiter to recheck
 * under mu_.
 */
#include "wire/frame_budget.h"

#include <algorithm>
#include <utility>

namespace qor::codec {

FrameBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

FrameBudget::Share& FrameBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    // Bytes this share already held are returned before it adopts the other's, so none leak.
    if (budget_ != nullptr) budget_->give_back(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

FrameBudget::Share::~Share() {
  if (budget_ != nullptr) budget_->give_back(bytes_);
}

FrameBudget::Place::Place(Place&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), key_(std::exchange(other.key_, {})) {}

FrameBudget::Place& FrameBudget::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    if (budget_ != nullptr) budget_->leave(key_);
    budget_ = std::exchange(other.budget_, nullptr);
    key_ = std::exchange(other.key_, {});
  }
  return *this;
}

FrameBudget::Place::~Place() {
  if (budget_ != nullptr) budget_->leave(key_);
}

FrameBudget::Place FrameBudget::line_up(size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // Clamping to total_ lets an oversized share wait for the whole budget instead of forever, and
  // the rising counter keeps keys unique so equal sizes go first come.
  const Place::Key key{std::min(bytes, total_), ++lined_up_};
  line_.insert(key);
  return Place(this, key);
}

std::optional<FrameBudget::Share> FrameBudget::take_within(Place& place,
                                                           std::chrono::milliseconds wait) {
  const Place::Key key = place.key_;
  std::unique_lock<std::mutex> lock(mu_);
  // Every place behind the first needs at least as much: when the first's
  // share does not fit, no other does.
  const bool turn = changed_.wait_for(
      lock, wait, [&] { return !line_.empty() && *line_.begin() == key && fits(key.first); });
  if (!turn) return std::nullopt;
  // The predicate proved the first key is this place's, so it is erased directly.
  line_.erase(line_.begin());
  used_ += key.first;
  // The place no longer points at the budget, so its destructor does not erase a key already
  // removed.
  place.budget_ = nullptr;
  lock.unlock();
  changed_.notify_all();  // the next in line may fit too
  return Share(this, key.first);
}

size_t FrameBudget::needs(size_t bytes) const {
  // A share too large to leave the kept bytes waits for the whole budget.
  return bytes > kept_ ? std::min(bytes + kept_, total_) : bytes;
}

bool FrameBudget::fits(size_t bytes) const { return total_ - used_ >= needs(bytes); }

bool FrameBudget::first_in_line(const Place& place) {
  std::lock_guard<std::mutex> lock(mu_);
  return !line_.empty() && *line_.begin() == place.key_;
}

bool FrameBudget::within_a_round(const Place& place) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t before = 0;  // the shares of the places before it, all taken in the round
  for (const Place::Key& key : line_) {  // smallest, then first, first
    if (key == place.key_) return before + needs(key.first) <= total_;
    before += key.first;
    // Once the places ahead alone exceed the budget, no later place can fit in a round.
    if (before > total_) return false;
  }
  return false;
}

FrameBudget::Share FrameBudget::take(size_t bytes) {
  Place place = line_up(bytes);
  for (;;) {
    // Retries each hour-long wait until the share is taken, so it never returns empty.
    if (auto share = take_within(place, std::chrono::hours(1))) return std::move(*share);
  }
}

size_t FrameBudget::in_use() {
  std::lock_guard<std::mutex> lock(mu_);
  return used_;
}

size_t FrameBudget::waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return line_.size();
}

void FrameBudget::give_back(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    used_ -= bytes;
  }
  changed_.notify_all();
}

void FrameBudget::leave(const Place::Key& key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    line_.erase(key);
  }
  changed_.notify_all();
}

FrameBudget& daemon_frame_budget() {
  static FrameBudget& budget = *new FrameBudget(size_t{72} << 20, size_t{8} << 20);
  return budget;
}

}  // namespace qor::codec
