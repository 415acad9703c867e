#include "launch/daemon.h"

#include <string_view>
#include <utility>

#include "common/path_text.h"
#include "common/text.h"
#include "launch/deelevate.h"
#include "launch/ladder.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/temp_dir.h"

namespace qor::daemon {
namespace {

namespace fs = std::filesystem;

constexpr char kNotUp[] = "daemon did not come up within the start window";

// A probe that reached a listener and got no answer within its bound: a
// daemon holds the socket, and one started beside it could not bind.
StartError held(const IoError& probe) {
  return StartError{
      IoError(IoKind::kTimedOut,
              "the daemon that holds the seed socket is busy or hung: " + probe.message),
      true};
}

// The start report is one line of the daemon's reason for not serving.
constexpr size_t kStartReportMaxBytes = 64 << 10;

// Names the start report in this process's environment for the life of the
// object, so that the launch passes it on; then puts back what was there.
class ReportVar {
 public:
  explicit ReportVar(const std::optional<fs::path>& report) : set_(report.has_value()) {
    if (!set_) return;
    saved_ = platform::get_env(kStartReportVar);
    platform::set_env(kStartReportVar, path_text(*report));
  }
  ReportVar(const ReportVar&) = delete;
  ReportVar& operator=(const ReportVar&) = delete;
  ~ReportVar() {
    if (!set_) return;
    if (saved_) {
      platform::set_env(kStartReportVar, *saved_);
    } else {
      platform::unset_env(kStartReportVar);
    }
  }

 private:
  bool set_;
  std::optional<std::string> saved_;
};

// The daemon's reason in the start report, once its whole line is there.
std::optional<std::string> read_report(const fs::path& report) {
  IoResult<std::string> text = platform::read_file(report, kStartReportMaxBytes);
  if (!text.ok()) return std::nullopt;
  const size_t end = text->find('\n');
  if (end == std::string::npos) return std::nullopt;  // still being written
  return lossy_utf8(std::string_view(*text).substr(0, end));
}

}  // namespace

StartResult ensure_daemon(const Host& host) {
  IoResult<void> probe = host.probe_daemon();
  if (probe.ok()) return {};
  // The probe has waited its whole bound for an answer: waiting more within
  // the start window would not change what it found.
  if (probe.error().kind == IoKind::kTimedOut) return err(held(probe.error()));
  // The launch's start report lives in a private folder of its own, gone
  // with this call, so no reason outlives the start it belongs to. Without
  // the folder the daemon is started all the same; only the wait is blind.
  std::optional<platform::TempDir> report_dir;
  std::optional<fs::path> report;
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
      if (IoResult<platform::TempDir> dir = platform::TempDir::create("qor-start-"); dir.ok()) {
        report_dir = std::move(dir).value();
        report = report_dir->path() / "reason";
      }
      IoResult<void> spawned = spawn_detached_daemon(host, report);
      if (!spawned.ok()) return err(StartError{std::move(spawned).error()});
    }
  }
  return wait_until_up(host, report);
}

StartResult wait_until_up(const Host& host, const std::optional<fs::path>& report) {
  auto reported = [&]() -> std::optional<StartError> {
    if (!report) return std::nullopt;
    std::optional<std::string> reason = read_report(*report);
    if (!reason) return std::nullopt;
    return StartError{IoError(IoKind::kOther, std::string(kNotUp) + ": " + *reason)};
  };
  // Only the sleep counts towards the window, not the time a probe takes:
  // a probe that finds no listener fails at once, and one that reaches a
  // listener ends with its answer or its own bound.
  for (std::chrono::milliseconds waited{0}; waited < kStartWindow; waited += kProbeInterval) {
    IoResult<void> probe = host.probe_daemon();
    if (probe.ok()) return {};
    if (std::optional<StartError> failed = reported()) return err(std::move(*failed));
    if (probe.error().kind == IoKind::kTimedOut) return err(held(probe.error()));
    host.clock->sleep_for(kProbeInterval);
  }
  if (std::optional<StartError> failed = reported()) return err(std::move(*failed));
  return err(StartError{IoError(IoKind::kTimedOut, kNotUp)});
}

IoResult<void> spawn_detached_daemon(const Host& host, const std::optional<fs::path>& report) {
  const ReportVar var(report);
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
