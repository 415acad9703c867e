// Host: the home folder a daemon start serves and everything outside the
// process that it touches (tools and children it starts, token services, the
// seed socket probe, the clock, standard error), gathered in one place so
// that tests can replace it.
//
// A Host is a bundle of borrowed services; system_host(home) returns one whose
// parts live for the whole process. The start runs on its caller's thread
// and uses the Host only from there.
#ifndef QOR_LAUNCH_HOST_H_
#define QOR_LAUNCH_HOST_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/seedmap_client.h"
#include "common/io_error.h"
#include "launch/process_runner.h"
#include "platform/clock.h"
#include "platform/token.h"
#include "store/perch.h"

namespace qor::daemon {

class ServiceManager;

struct Host {
  ProcessRunner* runner = nullptr;
  platform::TokenServices* tokens = nullptr;
  // Writes one diagnostic line (without its line break) to standard error.
  std::function<void(const std::string&)> diag;
  // The home folder the daemon is started for.
  perch::Home home;
  // One probe of the home's seed socket: ok when a daemon answers its ping,
  // else the ping's error; timed out when a listener holds the socket and
  // gave no answer within the ping's bound (a stopped daemon, say). Fails at
  // once when nothing listens.
  std::function<IoResult<void>()> probe_daemon;
  // Paces the probes of the start window.
  platform::Clock* clock = nullptr;
  // The program that a detached daemon runs.
  std::function<IoResult<std::string>()> current_exe;
  std::function<uint64_t()> current_pid;
  std::function<std::unique_ptr<ServiceManager>()> service_manager;
};

// The real services, for the daemon of `home`; its probe waits `ping_within`
// for an answer (tests pass a shorter bound).
Host system_host(const perch::Home& home,
                 std::chrono::milliseconds ping_within = seedmap::kPingWithin);

}  // namespace qor::daemon

#endif  // QOR_LAUNCH_HOST_H_
