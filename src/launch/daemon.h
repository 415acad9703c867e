// Daemon start: a caller that needs the daemon calls ensure_daemon. A daemon
// that answers on the seed socket of the current home folder is used as it
// is; otherwise one is started as a detached process of its own (as the
// desktop user when this process is elevated, else through the launch
// ladder) and waited for within the start window.
//
// Every call runs on its caller's thread, takes no lock, starts no thread
// and keeps no state. Errors come back unchanged from the step that failed.
#ifndef QOR_LAUNCH_DAEMON_H_
#define QOR_LAUNCH_DAEMON_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.h"
#include "launch/host.h"
#include "launch/service_manager.h"

namespace qor::daemon {

// The detached daemon's arguments after the program.
inline const std::vector<std::string>& detached_daemon_args() {
  static const std::vector<std::string> args = {"daemon", "run", "--detached"};
  return args;
}

// The start window: probes 25 ms apart, at most 5 s of sleep, 200 probes.
inline constexpr std::chrono::milliseconds kProbeInterval{25};
inline constexpr std::chrono::milliseconds kStartWindow{5000};

// Makes sure a daemon serves the current home folder. Fails with the error
// of the start, or with kTimedOut "daemon did not come up within the start
// window" when a started daemon never answered.
IoResult<void> ensure_daemon();
IoResult<void> ensure_daemon(const Host& host);

// Probes at once and then after each 25 ms of sleep, for 5 s of sleep.
IoResult<void> wait_until_up(const Host& host);

// Starts `host.current_exe()` with "daemon run --detached", detached, and
// returns without waiting for it.
IoResult<void> spawn_detached_daemon(const Host& host);

}  // namespace qor::daemon

#endif  // QOR_LAUNCH_DAEMON_H_
