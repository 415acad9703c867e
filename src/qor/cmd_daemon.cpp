#include "qor/cmd_daemon.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/path_text.h"
#include "hub/hub_server.h"
#include "launch/daemon.h"
#include "link/pidfile.h"
#include "platform/descriptors.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "platform/stop_signal.h"
#include "qor/exit_codes.h"
#include "store/atomic.h"
#include "store/liveness.h"
#include "store/perch.h"
#include "wire/endpoint.h"

namespace qor::cli {
namespace {

std::string one_line(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace

int daemon_run(const perch::Home& home, const Invocation& inv, Console& console) {
  // --detached only says that the daemon launcher started this process; it
  // is already in a session of its own with its streams on /dev/null. So a
  // starter that waits for it learns why it cannot serve from the start
  // report it names; nothing this daemon starts inherits that name.
  const std::optional<std::string> report = platform::get_env(daemon::kStartReportVar);
  if (report) platform::unset_env(daemon::kStartReportVar);
  auto failed = [&](std::string_view reason) {
    console.diag("DAEMON_FAILED", reason);
    if (report) {
      (void)platform::write_file(path_from_utf8(*report), one_line(reason) + "\n",
                                 platform::FileAccess::kOwnerOnly);
    }
    return kExitFailed;
  };

  // Each idle client holds one descriptor: the usual soft limit would lock
  // clients out long before the hard one. Failing that, serve within it.
  (void)platform::raise_descriptor_limit();

  // Both sockets are bound before anyone can see this daemon.
  auto bound = hub::HubServer::bind_home(home.dir);
  if (!bound.ok()) {
    const hub::BindError& e = bound.error();
    if (e.error.kind != IoKind::kAddrInUse) return failed(e.text());
    const std::string label(hub::socket_label(e.socket));
    const std::string name = e.socket == hub::Socket::kDrive
                                 ? transport::drive_socket_name(home.dir)
                                 : transport::seed_socket_name(home.dir);
    // A listener of another user is no daemon of ours, and will never
    // serve us: the starter learns who holds the name.
    const IoResult<platform::NameHolder> holder = platform::local_name_holder(name);
    if (holder.ok() && holder->other_user) {
      const std::string who =
          holder->user.empty() ? "another user" : "another user (" + holder->user + ")";
      return failed(who + " holds the name of this home folder's " + label + " socket " + name +
                    "; no daemon of ours can serve it");
    }
    // A holder that could not be asked (its queue full, or gone since the
    // bind) is no daemon known to serve: the starter learns that much, and
    // whether it is this home's own daemon, stopped or hung, that daemon.pid
    // names while it runs.
    if (!holder.ok()) {
      if (holder.error().kind == IoKind::kTimedOut) {
        const std::optional<uint32_t> pid = link::read_pid_file(home.dir / perch::kDaemonPidFile);
        if (pid && liveness::process_alive(*pid)) {
          return failed("this home folder's daemon (pid " + std::to_string(*pid) + " in " +
                        perch::kDaemonPidFile + ") holds its " + label + " socket " + name +
                        " and accepts no connection: it is ours and not answering");
        }
        return failed("something holds the name of this home folder's " + label + " socket " +
                      name + " and accepts no connection; no daemon is known to serve it");
      }
      return failed("the name of this home folder's " + label + " socket " + name +
                    " is in use, and its holder could not be asked: " + holder.error().message);
    }
    // Not reported: the starter's wait finds the daemon that serves.
    console.diag("DAEMON_RUNNING",
                 "a daemon already serves this home folder (" + label + " socket in use)");
    return kExitFailed;
  }
  const std::shared_ptr<hub::HubServer> server = std::move(bound).value();

  // SIGTERM and SIGINT stop the daemon as a seed "stop" does. Taken before
  // daemon.pid is written and before any other thread starts.
  IoResult<void> signals = platform::on_stop_signal([server] { server->stop(); });
  if (!signals.ok()) return failed("cannot take stop signals: " + signals.error().message);

  const perch::Path pid_file = home.dir / perch::kDaemonPidFile;
  IoResult<void> written = platform::create_dirs(home.dir);
  if (written.ok()) {
    written = atomic::atomic_write(pid_file, std::to_string(platform::current_pid()));
  }
  if (!written.ok())
    return failed("cannot write " + std::string(perch::kDaemonPidFile) + ": " +
                  written.error().message);

  // daemon.pid goes when this daemon stops serving, however it stops.
  struct PidFileGuard {
    const perch::Path& path;
    ~PidFileGuard() { (void)platform::remove_file(path); }
  } guard{pid_file};

  server->start();
  if (!inv.detached) {
    console.diag("DAEMON_SERVING", "serving the home folder " + path_text(home.dir));
  }
  if (IoResult<void> served = server->wait(); !served.ok()) {
    console.diag("DAEMON_FAILED", served.error().message);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace qor::cli
