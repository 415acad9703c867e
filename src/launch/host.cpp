#include "launch/host.h"

#include <thread>

#include "hub/seedmap.h"
#include "launch/daemon.h"
#include "platform/diag.h"
#include "platform/process.h"

namespace qor::daemon {
namespace {

class SystemProcessRunner : public ProcessRunner {
 public:
  IoResult<platform::CapturedRun> run_tool(const std::string& program,
                                           const std::vector<std::string>& args) override {
    return platform::run_captured(program, args);
  }

  IoResult<uint32_t> create_process(const std::string& command_line, const std::string& program,
                                    const std::vector<std::string>& args,
                                    uint32_t flags) override {
    platform::DetachedSpawn req;
    req.program = program;
    req.args = args;
    req.mode = platform::detach_mode_for_flags(flags);
    return platform::spawn_detached(req);
  }
};

}  // namespace

ProcessRunner& system_process_runner() {
  static SystemProcessRunner runner;
  return runner;
}

Host system_host() {
  Host host;
  host.runner = &system_process_runner();
  host.tokens = &platform::system_token_services();
  host.diag = [](const std::string& line) { platform::write_diag_line(line); };
  host.daemon_is_up = [] { return seedmap::daemon_is_up(); };
  host.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  host.current_exe = [] { return platform::current_exe_path(); };
  host.current_pid = [] { return platform::current_pid(); };
  host.service_manager = [] { return service_manager(); };
  return host;
}

}  // namespace qor::daemon
