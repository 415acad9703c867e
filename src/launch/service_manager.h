// The platform service that may run the daemon, and the at-logon task the
// daemon start asks about. Calls run on their caller's thread and keep no
// state beyond the runner they were given.
#ifndef QOR_LAUNCH_SERVICE_MANAGER_H_
#define QOR_LAUNCH_SERVICE_MANAGER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.h"
#include "launch/process_runner.h"

namespace qor::daemon {

// The at-logon task that starts the daemon; only ever queried.
inline constexpr const char* kLogonTaskName = "qor-core daemon";

// A platform service that runs the daemon. The system itself calls only
// is_installed and start.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual bool is_installed() = 0;
  virtual bool is_running() = 0;
  virtual IoResult<void> start() = 0;
  virtual IoResult<void> stop() = 0;
  // How the daemon is started, e.g. "manual".
  virtual std::string_view mode() = 0;
  // One line about the service, if there is anything to say.
  virtual std::optional<std::string> status() = 0;
};

// The Windows service manager: there is no controllable service, only the
// at-logon task, which it reports. It runs schtasks through `runner`, which
// must outlive it.
class LogonTaskService : public ServiceManager {
 public:
  explicit LogonTaskService(ProcessRunner& runner) : runner_(runner) {}
  bool is_installed() override { return false; }
  bool is_running() override { return false; }
  IoResult<void> start() override;
  IoResult<void> stop() override;
  std::string_view mode() override { return "manual"; }
  std::optional<std::string> status() override;

 private:
  ProcessRunner& runner_;
};

// The platform's service manager, owned by the caller.
std::unique_ptr<ServiceManager> service_manager(ProcessRunner& runner = system_process_runner());

// Whether the at-logon task exists: "schtasks /Query /TN <name>" exited 0.
bool logon_task_registered(ProcessRunner& runner = system_process_runner());

}  // namespace qor::daemon

#endif  // QOR_LAUNCH_SERVICE_MANAGER_H_
