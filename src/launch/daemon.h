// Daemon start: a caller that needs the daemon calls ensure_daemon. A daemon
// that answers on the seed socket of the host's home folder is used as it
// is, also when it answers late (at its cap a newcomer waits for a place);
// one that holds the socket and does not answer within the probe's bound is
// reported, never started again. Only when nothing listens is one started
// as a detached process of its own (as the desktop user when this process
// is elevated, else through the launch ladder) and waited for within the
// start window.
//
// A daemon that this start launches and that cannot serve (it cannot bind,
// cannot write daemon.pid) says why in a start report: the file that
// kStartReportVar names in its environment, in a private folder that the
// start makes for this one launch and removes after its wait. The wait ends
// when the report appears, and its reason is appended to the time-out text.
//
// Every call runs on its caller's thread, takes no lock, starts no thread
// and keeps no state beyond that folder. Errors come back unchanged from the
// step that failed. While a launch runs, kStartReportVar is set in this
// process's environment (the launch ladder's rungs pass it on from there).
#ifndef QOR_LAUNCH_DAEMON_H_
#define QOR_LAUNCH_DAEMON_H_

#include <chrono>
#include <filesystem>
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

// The variable that names a started daemon's start report. The daemon
// writes its reason there, as one line ending in a line feed, only when it
// cannot begin to serve.
inline constexpr char kStartReportVar[] = "QOR_DAEMON_START_REPORT";

// The start window: probes 25 ms apart, at most 5 s of sleep, 200 probes.
inline constexpr std::chrono::milliseconds kProbeInterval{25};
inline constexpr std::chrono::milliseconds kStartWindow{5000};

// A failed start. `held`: no start failed, a daemon holds the seed socket
// but gave no answer within the probe's bound (busy past it, stopped or
// hung), and nothing was started beside it (it could not bind). The message
// is then "the daemon that holds the seed socket is busy or hung: " and the
// probe's error, which names the socket (kTimedOut).
struct StartError : IoError {
  bool held = false;
};
using StartResult = Result<void, StartError>;

// Makes sure a daemon serves the home folder of `host`. A daemon that
// answers, however late within the probe's bound, is used as it is. Fails
// with the error of the start, with kTimedOut "daemon did not come up within
// the start window" when a started daemon never answered, with that text,
// ": " and the daemon's reason (kOther) when it reported one, or `held`.
StartResult ensure_daemon(const Host& host);

// Probes at once and then after each 25 ms of sleep, for 5 s of sleep, as
// long as no daemon listens; a probe that reaches a listener waits for its
// answer and fails the wait `held` if none came. With a `report`, each probe
// that finds no daemon also looks for that start report and ends the wait
// with its reason.
StartResult wait_until_up(const Host& host,
                          const std::optional<std::filesystem::path>& report = std::nullopt);

// Starts `host.current_exe()` with "daemon run --detached", detached, and
// returns without waiting for it; with `report`, kStartReportVar names it
// for the launch.
IoResult<void> spawn_detached_daemon(
    const Host& host, const std::optional<std::filesystem::path>& report = std::nullopt);

}  // namespace qor::daemon

#endif  // QOR_LAUNCH_DAEMON_H_
