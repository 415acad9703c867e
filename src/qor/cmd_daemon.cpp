#include "qor/cmd_daemon.h"

#include <memory>
#include <string>

#include "hub/hub_server.h"
#include "platform/descriptors.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/stop_signal.h"
#include "qor/exit_codes.h"
#include "store/atomic.h"
#include "store/perch.h"

namespace qor::cli {
namespace {

constexpr char kPidFile[] = "daemon.pid";

}  // namespace

int daemon_run(const Invocation& inv, Console& console) {
  // --detached only says that the daemon launcher started this process; it
  // is already in a session of its own with its streams on /dev/null.
  (void)inv.detached;
  // Each idle client holds one descriptor: the usual soft limit would lock
  // clients out long before the hard one. Failing that, serve within it.
  (void)platform::raise_descriptor_limit();

  // Both sockets are bound before anyone can see this daemon.
  auto bound = hub::HubServer::bind_home();
  if (!bound.ok()) {
    const hub::BindError& e = bound.error();
    if (e.error.kind == IoKind::kAddrInUse) {
      console.diag("DAEMON_RUNNING", "a daemon already serves this home folder (" +
                                         std::string(hub::socket_label(e.socket)) +
                                         " socket in use)");
    } else {
      console.diag("DAEMON_FAILED", e.text());
    }
    return kExitFailed;
  }
  const std::shared_ptr<hub::HubServer> server = std::move(bound).value();

  // SIGTERM and SIGINT stop the daemon as a seed "stop" does. Taken before
  // daemon.pid is written and before any other thread starts.
  IoResult<void> signals = platform::on_stop_signal([server] { server->stop(); });
  if (!signals.ok()) {
    console.diag("DAEMON_FAILED", "cannot take stop signals: " + signals.error().message);
    return kExitFailed;
  }

  const perch::Path home = perch::home_dir();
  const perch::Path pid_file = home / kPidFile;
  IoResult<void> written = platform::create_dirs(home);
  if (written.ok()) {
    written = atomic::atomic_write(pid_file, std::to_string(platform::current_pid()));
  }
  if (!written.ok()) {
    console.diag("DAEMON_FAILED", "cannot write daemon.pid: " + written.error().message);
    return kExitFailed;
  }

  // daemon.pid goes when this daemon stops serving, however it stops.
  struct PidFileGuard {
    const perch::Path& path;
    ~PidFileGuard() { (void)platform::remove_file(path); }
  } guard{pid_file};

  server->start();
  if (IoResult<void> served = server->wait(); !served.ok()) {
    console.diag("DAEMON_FAILED", served.error().message);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace qor::cli
