// POSIX only: the stop signals (SIGINT, SIGTERM) that reach a process
// passed on to the process groups of the tools it runs captured (spawn.h's
// run_captured, whose tools run in groups of their own and so miss a
// Ctrl-C at the terminal, and outlive a runner that is ended).
//
// The first group held installs a handler for each signal, process-wide and
// for good, unless the process ignores that signal (then its tools are not
// sent it either). The handler sends the signal to every group held at that
// moment, then does what the process did before: it calls the handler that
// was installed before, or, where that was the default, puts the default
// back and raises the signal again, so that the runner still ends as it
// would have. A handler installed later replaces this one, and a thread
// that blocks the signals (platform/stop_signal.h) takes them itself. The
// handler is async-signal-safe: it reads atomic slots and calls kill,
// sigaction and raise. Any thread may hold groups; at most kForwardedGroups
// at once, and a group beyond that is not sent the signals. A signal that
// comes between the tool's start and its group being held misses the tool.
#ifndef QOR_PLATFORM_SIGNAL_FORWARD_POSIX_H_
#define QOR_PLATFORM_SIGNAL_FORWARD_POSIX_H_

#include <sys/types.h>

namespace qor::platform {

// The groups held at once: far above the captured runs the product makes
// at once (one at a time per command; the scenario's few threads).
inline constexpr int kForwardedGroups = 64;

// Holds `group` (a process group id, the tool's pid) for forwarding from
// construction until release() or destruction. The group must be released
// before its leader is reaped, while its id cannot yet name another group.
class ForwardedGroup {
 public:
  explicit ForwardedGroup(pid_t group);
  ~ForwardedGroup() { release(); }
  ForwardedGroup(const ForwardedGroup&) = delete;
  ForwardedGroup& operator=(const ForwardedGroup&) = delete;
  void release();

 private:
  int slot_ = -1;  // -1: none held
};

}  // namespace qor::platform

#endif  // QOR_PLATFORM_SIGNAL_FORWARD_POSIX_H_
