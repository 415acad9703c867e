#include "launch/daemon.h"

#include "common/text.h"
#include "launch/deelevate.h"
#include "launch/ladder.h"

namespace qor::daemon {

IoResult<void> ensure_daemon() { return ensure_daemon(system_host()); }

IoResult<void> ensure_daemon(const Host& host) {
  if (host.daemon_is_up()) return {};
  {
    std::unique_ptr<ServiceManager> services = host.service_manager();
    bool started = false;
    if (services->is_installed()) {
      IoResult<void> s = services->start();
      if (s.ok()) {
        started = true;
      } else {
        host.diag("DAEMON_SERVICE_START_FALLBACK: " + s.error().message +
                  " — starting a manual daemon");
      }
    }
    if (!started) {
      IoResult<void> spawned = spawn_detached_daemon(host);
      if (!spawned.ok()) return spawned;
    }
  }
  return wait_until_up(host);
}

IoResult<void> wait_until_up(const Host& host) {
  // Only the sleep counts towards the window, not the time a probe takes.
  for (std::chrono::milliseconds waited{0}; waited < kStartWindow; waited += kProbeInterval) {
    if (host.daemon_is_up()) return {};
    host.clock->sleep_for(kProbeInterval);
  }
  return err(IoError(IoKind::kTimedOut, "daemon did not come up within the start window"));
}

IoResult<void> spawn_detached_daemon(const Host& host) {
  IoResult<std::string> exe = host.current_exe();
  if (!exe.ok()) return err(std::move(exe).error());
  const std::string program = lossy_utf8(*exe);
  const std::vector<std::string>& args = detached_daemon_args();

  IoResult<std::optional<uint32_t>> unelevated = deelevate::spawn_unelevated(host, program, args);
  if (!unelevated.ok()) {
    return err(IoError(IoKind::kOther,
                       "DEELEVATE_FAIL: " + unelevated.error().message +
                           " — refusing to start an ELEVATED daemon (it would deny unelevated "
                           "clients); run qor from an unelevated shell"));
  }
  if (unelevated->has_value()) return {};
  if (deelevate::is_elevated(host)) {
    host.diag(
        "ELEVATED_DAEMON: no unelevated identity to drop to — daemon inherits the elevated token");
  }
  IoResult<uint32_t> pid = launch_detached(host, program, args);
  if (!pid.ok()) return err(std::move(pid).error());
  return {};
}

}  // namespace qor::daemon
