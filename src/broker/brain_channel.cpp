/*
 * Implements BrainChannel with one mutex-guarded deque and one condition variable. The reader
 * thread pushes results and finally closes its side. The owner takes results with recv and closes
 * its own side when done.
 */
#include "broker/brain_channel.h"

namespace qor::brain {

bool BrainChannel::push(Item item) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The receiver is gone, so the item is dropped and false tells the reader to stop.
    if (receiver_closed_) return false;
    items_.push_back(std::move(item));
  }
  // Notified after the lock is released, so the woken receiver does not block on it.
  cv_.notify_one();
  return true;
}

void BrainChannel::close_sender() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    sender_closed_ = true;
  }
  cv_.notify_one();
}

BrainChannel::Wait BrainChannel::recv(const Deadline& deadline, std::optional<Item>& out) {
  std::unique_lock<std::mutex> lock(mu_);
  auto ready = [this] { return !items_.empty() || sender_closed_; };
  if (deadline) {
    // The predicate is checked again when the deadline passes, so a late item is still taken.
    cv_.wait_until(lock, *deadline, ready);
  } else {
    cv_.wait(lock, ready);
  }
  // Items are checked before the closed flag, so everything queued before close_sender is still
  // delivered.
  if (!items_.empty()) {
    out.emplace(std::move(items_.front()));
    items_.pop_front();
    return Wait::kItem;
  }
  return sender_closed_ ? Wait::kClosed : Wait::kTimedOut;
}

void BrainChannel::close_receiver() {
  std::lock_guard<std::mutex> lock(mu_);
  receiver_closed_ = true;
  // Queued envelopes are released now, and later pushes are refused.
  items_.clear();
}

}  // namespace qor::brain
