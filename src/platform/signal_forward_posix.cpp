#include "platform/signal_forward_posix.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace qor::platform {
namespace {

static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

// The groups held; 0 is a free slot.
std::atomic<pid_t> held_groups[kForwardedGroups];

constexpr int kSignals[] = {SIGINT, SIGTERM};
// What each signal did before the handler came; written once, before the
// handler is installed.
struct sigaction before[2];
std::once_flag installed;

int index_of(int sig) { return sig == SIGINT ? 0 : 1; }

void pass_on(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  for (const std::atomic<pid_t>& group : held_groups) {
    const pid_t g = group.load(std::memory_order_acquire);
    if (g > 0) ::kill(-g, sig);
  }
  const struct sigaction& prior = before[index_of(sig)];
  if ((prior.sa_flags & SA_SIGINFO) != 0) {
    if (prior.sa_sigaction != nullptr) prior.sa_sigaction(sig, info, context);
  } else if (prior.sa_handler == SIG_DFL) {
    // Pending until this handler returns and unblocks it; then the default
    // action ends the process as it would have without us.
    ::sigaction(sig, &prior, nullptr);
    ::raise(sig);
  } else if (prior.sa_handler != SIG_IGN) {
    prior.sa_handler(sig);
  }
  errno = saved_errno;
}

void install() {
  struct sigaction ours {};
  ours.sa_sigaction = pass_on;
  ours.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&ours.sa_mask);
  for (int sig : kSignals) sigaddset(&ours.sa_mask, sig);
  for (int sig : kSignals) {
    struct sigaction& prior = before[index_of(sig)];
    if (::sigaction(sig, nullptr, &prior) != 0) continue;
    if ((prior.sa_flags & SA_SIGINFO) == 0 && prior.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &ours, nullptr);
  }
}

}  // namespace

ForwardedGroup::ForwardedGroup(pid_t group) {
  std::call_once(installed, install);
  for (int i = 0; i < kForwardedGroups; ++i) {
    pid_t free = 0;
    if (held_groups[i].compare_exchange_strong(free, group, std::memory_order_acq_rel)) {
      slot_ = i;
      return;
    }
  }
}

void ForwardedGroup::release() {
  if (slot_ < 0) return;
  held_groups[slot_].store(0, std::memory_order_release);
  slot_ = -1;
}

}  // namespace qor::platform
