/*
 * Keeps one armed fault plan in globals: arm() stores it and resets both counts, take() matches
 * each file-layer call against it under the mutex, and disarm() clears only the armed flag.
 */
#include "platform/file_fault.h"

#include <atomic>
#include <mutex>

#include "common/path_text.h"

namespace qor::platform::fault {
namespace {

// Read without the lock as a fast path; only changed while g_mu is held.
std::atomic<bool> g_armed{false};
std::mutex g_mu;
Plan g_plan;       // guarded by g_mu
int g_seen = 0;    // matching calls since arm(); guarded by g_mu
int g_failed = 0;  // guarded by g_mu

}  // namespace

void arm(Plan plan) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_plan = std::move(plan);
  g_seen = 0;
  g_failed = 0;
  g_armed.store(true, std::memory_order_release);
}

void disarm() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_armed.store(false, std::memory_order_release);
}

int failed_calls() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_failed;
}

std::optional<Kind> take(Call call, const std::filesystem::path& path) {
  if (!g_armed.load(std::memory_order_relaxed)) return std::nullopt;
  std::lock_guard<std::mutex> lock(g_mu);
  // Checked again under the lock, since disarm() may have run after the first load.
  if (!g_armed.load(std::memory_order_relaxed) || call != g_plan.call) return std::nullopt;
  if (!g_plan.path_part.empty() && path_text(path).find(g_plan.path_part) == std::string::npos) {
    return std::nullopt;
  }
  // With nth = 3, the first two matching calls pass and the third and every later one fail.
  if (++g_seen < g_plan.nth) return std::nullopt;
  ++g_failed;
  return g_plan.kind;
}

}  // namespace qor::platform::fault
