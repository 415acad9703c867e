/*
 * Builds the production Host: the runner, token services and clock are process-wide singletons,
 * and the other services are lambdas over platform calls.
 */
#include "launch/host.h"

#include "client/seedmap_client.h"
#include "launch/service_manager.h"
#include "platform/diag.h"
#include "platform/process.h"
#include "wire/endpoint.h"

namespace qor::daemon {

Host system_host(const perch::Home& home, std::chrono::milliseconds ping_within) {
  Host host;
  host.home = home;
  host.runner = &system_process_runner();
  host.tokens = &platform::system_token_services();
  host.diag = [](const std::string& line) { platform::write_diag_line(line); };
  // The seed socket name is computed once from home.dir and captured, so every probe pings the
  // same socket within ping_within.
  host.probe_daemon = [seed = transport::seed_socket_name(home.dir), ping_within] {
    return seedmap::ping(seed, ping_within);
  };
  host.clock = &platform::real_clock();
  host.current_exe = [] { return platform::current_exe_path(); };
  host.current_pid = [] { return platform::current_pid(); };
  host.service_manager = [] { return service_manager(); };
  return host;
}

}  // namespace qor::daemon
