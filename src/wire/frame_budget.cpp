#include "wire/frame_budget.h"

#include <algorithm>
#include <utility>

namespace qor::codec {

FrameBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

FrameBudget::Share& FrameBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    if (budget_ != nullptr) budget_->give_back(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

FrameBudget::Share::~Share() {
  if (budget_ != nullptr) budget_->give_back(bytes_);
}

FrameBudget::Share FrameBudget::take(size_t bytes) {
  bytes = std::min(bytes, total_);
  std::unique_lock<std::mutex> lock(mu_);
  freed_.wait(lock, [&] { return total_ - used_ >= bytes; });
  used_ += bytes;
  return Share(this, bytes);
}

std::optional<FrameBudget::Share> FrameBudget::try_take_for(size_t bytes,
                                                            std::chrono::milliseconds wait) {
  bytes = std::min(bytes, total_);
  std::unique_lock<std::mutex> lock(mu_);
  if (!freed_.wait_for(lock, wait, [&] { return total_ - used_ >= bytes; })) return std::nullopt;
  used_ += bytes;
  return Share(this, bytes);
}

size_t FrameBudget::in_use() {
  std::lock_guard<std::mutex> lock(mu_);
  return used_;
}

void FrameBudget::give_back(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    used_ -= bytes;
  }
  freed_.notify_all();
}

FrameBudget& daemon_frame_budget() {
  static FrameBudget& budget = *new FrameBudget(size_t{64} << 20);
  return budget;
}

}  // namespace qor::codec
