#include "hub/seedmap.h"

#include <utility>

namespace qor::seedmap {

void SeedMap::put(seed::Seed s) {
  const uint32_t key = s.parent_pid;
  std::lock_guard<std::mutex> lock(mu_);
  seeds_.insert_or_assign(key, std::move(s));
}

std::optional<seed::Seed> SeedMap::take(uint32_t parent_pid) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = seeds_.find(parent_pid);
  if (it == seeds_.end()) return std::nullopt;
  seed::Seed s = std::move(it->second);
  seeds_.erase(it);
  return s;
}

}  // namespace qor::seedmap
