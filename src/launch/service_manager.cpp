/*
 * Implements the Windows service manager, which controls nothing. start and stop fail with the
 * same kOther error, and status speaks only when a schtasks query run through the runner finds the
 * at-logon task.
 */
#include "launch/service_manager.h"

namespace qor::daemon {

IoResult<void> LogonTaskService::start() {
  return err(
      IoError(IoKind::kOther, "no controllable service on Windows (the logon task is boot-only)"));
}

IoResult<void> LogonTaskService::stop() { return start(); }

std::optional<std::string> LogonTaskService::status() {
  if (!logon_task_registered(runner_)) return std::nullopt;
  return std::string("at-logon task '") + kLogonTaskName + "' registered (auto-starts at logon)";
}

std::unique_ptr<ServiceManager> service_manager(ProcessRunner& runner) {
  return std::make_unique<LogonTaskService>(runner);
}

bool logon_task_registered(ProcessRunner& runner) {
  IoResult<platform::CapturedRun> run =
      runner.run_tool("schtasks", {"/Query", "/TN", kLogonTaskName});
  // False when schtasks cannot be started, was ended at the time limit, has no exit code, or exits
  // with a nonzero code.
  return run.ok() && run->exit_code && *run->exit_code == 0;
}

}  // namespace qor::daemon
