#include "qor/cmd_daemon.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "hub/drivehub.h"
#include "hub/seedmap.h"
#include "platform/descriptors.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/stop_signal.h"
#include "qor/exit_codes.h"
#include "store/atomic.h"
#include "store/perch.h"
#include "wire/endpoint.h"
#include "wire/service.h"
#include "wire/transport.h"

namespace qor::cli {
namespace {

constexpr char kPidFile[] = "daemon.pid";

// Binds a service's socket, or prints why not.
std::optional<platform::LocalListener> bind_service(const std::string& name, std::string_view what,
                                                    Console& console) {
  IoResult<platform::LocalListener> listener = transport::bind(name);
  if (listener.ok()) return std::move(listener).value();
  if (listener.error().kind == IoKind::kAddrInUse) {
    console.diag("DAEMON_RUNNING", "a daemon already serves this home folder (" +
                                       std::string(what) + " socket in use)");
  } else {
    console.diag("DAEMON_FAILED",
                 "cannot serve the " + std::string(what) + " socket: " + listener.error().message);
  }
  return std::nullopt;
}

}  // namespace

int daemon_run(const Invocation& inv, Console& console) {
  // --detached only says that the daemon launcher started this process; it
  // is already in a session of its own with its streams on /dev/null.
  (void)inv.detached;
  // Each idle client holds one descriptor: the usual soft limit would lock
  // clients out long before the hard one. Failing that, serve within it.
  (void)platform::raise_descriptor_limit();
  const std::string drive_name = transport::drive_socket_name();
  const std::string seed_name = transport::seed_socket_name();

  // Both sockets are bound before anyone can see this daemon: the drive hub
  // first, so that a daemon that answers pings also takes drives.
  std::optional<platform::LocalListener> drive = bind_service(drive_name, "drive", console);
  if (!drive) return kExitFailed;
  std::optional<platform::LocalListener> seed = bind_service(seed_name, "seed", console);
  if (!seed) return kExitFailed;

  // SIGTERM and SIGINT stop the daemon as a seed "stop" does: the flag, then
  // a wake-up connection so that the blocked accept returns and sees it.
  // Taken before daemon.pid is written and before any other thread starts.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  IoResult<void> signals = platform::on_stop_signal([stop, seed_name] {
    stop->store(true);
    (void)transport::connect(seed_name);
  });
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

  // The drive hub has no stop request: its thread ends with the process.
  auto hub = std::make_shared<drivehub::DriveHub>();
  std::thread([listener = std::move(*drive), hub, &console]() mutable {
    try {
      IoResult<void> ended = service::accept_loop(listener, {}, [hub](platform::LocalStream s) {
        drivehub::conn_thread(std::move(s), hub);
      });
      if (!ended.ok()) console.diag("DRIVE_HUB_STOPPED", ended.error().message);
    } catch (const std::exception& e) {
      console.diag("DRIVE_HUB_STOPPED", e.what());
    } catch (...) {
      console.diag("DRIVE_HUB_STOPPED", "unexpected error");
    }
  }).detach();

  // daemon.pid goes when this daemon stops serving, however it stops.
  struct PidFileGuard {
    const perch::Path& path;
    ~PidFileGuard() { (void)platform::remove_file(path); }
  } guard{pid_file};

  auto map = std::make_shared<seedmap::SeedMap>();
  IoResult<void> served = service::accept_loop(
      *seed, [stop] { return stop->load(); },
      [map, stop, seed_name](platform::LocalStream s) {
        seedmap::conn_thread(std::move(s), map, stop, seed_name);
      });
  seed.reset();  // frees the seed socket name
  if (!served.ok()) {
    console.diag("DAEMON_FAILED", "the seed socket stopped accepting: " + served.error().message);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace qor::cli
