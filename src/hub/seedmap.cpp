/*
 * Implements the seed map's table: put() checks each text against its bound, then stores the seed
 * under its parent pid while holding mu_. When the map is full it runs one liveness sweep outside
 * mu_ and tries once more. take() and put_back() remove and restore seeds under the same lock.
 */
#include "hub/seedmap.h"

#include <utility>
#include <vector>

#include "store/liveness.h"

namespace qor::seedmap {
namespace {

// Nothing when within the bound; else a reason naming both sizes, e.g. a 300-byte created gives
// "the seed's created is 300 bytes, more than the 256 kept".
std::optional<std::string> too_long(const char* field, size_t bytes, size_t most) {
  if (bytes <= most) return std::nullopt;
  return "the seed's " + std::string(field) + " is " + std::to_string(bytes) +
         " bytes, more than the " + std::to_string(most) + " kept";
}

}  // namespace

SeedMap::SeedMap(SeedLimits limits) : limits_(std::move(limits)) {}

std::optional<std::string> SeedMap::put(seed::Seed s) {
  auto why = too_long("session_id", s.session_id.size(), kSessionIdBytes);
  if (!why && s.cwd) why = too_long("cwd", s.cwd->size(), kCwdBytes);
  if (!why) why = too_long("created", s.created.size(), kCreatedBytes);
  if (why) return why;
  // Read before the loop, since a successful insert moves s away.
  const uint32_t key = s.parent_pid;
  for (int tries = 0; tries < 2; ++tries) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Replacing a pid already stored is allowed even when the map is full.
      if (seeds_.size() < limits_.max_seeds || seeds_.count(key) > 0) {
        seeds_.insert_or_assign(key, std::move(s));
        return std::nullopt;
      }
    }
    // Only the first refusal sweeps; a second full check returns the error below.
    if (tries == 0) drop_dead();
  }
  return "the seed map is full: " + std::to_string(limits_.max_seeds) +
         " seeds of live parent processes";
}

void SeedMap::drop_dead() {
  std::lock_guard<std::mutex> sweep(sweep_mu_);
  std::vector<uint32_t> pids;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Checked again under sweep_mu_, so a sweep that waited does no work when an earlier one made
    // room.
    if (seeds_.size() < limits_.max_seeds) return;  // another sweep made room
    pids.reserve(seeds_.size());
    for (const auto& [pid, seed] : seeds_) pids.push_back(pid);
  }
  // The probes run unlocked: the others may put and take meanwhile.
  std::vector<uint32_t> dead;
  for (const uint32_t pid : pids) {
    const bool alive = limits_.alive ? limits_.alive(pid) : liveness::process_alive(pid);
    if (!alive) dead.push_back(pid);
  }
  // Declared before the lock guard, so the erased seeds are destroyed after mu_ is released.
  std::vector<seed::Seed> freed;  // freed after the lock
  std::lock_guard<std::mutex> lock(mu_);
  for (const uint32_t pid : dead) {
    auto it = seeds_.find(pid);
    if (it == seeds_.end()) continue;
    freed.push_back(std::move(it->second));
    seeds_.erase(it);
  }
}

std::optional<seed::Seed> SeedMap::take(uint32_t parent_pid) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = seeds_.find(parent_pid);
  if (it == seeds_.end()) return std::nullopt;
  seed::Seed s = std::move(it->second);
  seeds_.erase(it);
  return s;
}

void SeedMap::put_back(seed::Seed s) {
  const uint32_t key = s.parent_pid;
  std::lock_guard<std::mutex> lock(mu_);
  // try_emplace leaves a seed put for the same pid meanwhile in place.
  seeds_.try_emplace(key, std::move(s));
}

size_t SeedMap::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return seeds_.size();
}

}  // namespace qor::seedmap
