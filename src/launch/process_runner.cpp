/*
 * Backs the system's ProcessRunner with the platform layer. run_tool hands the program and its
 * arguments to platform::run_captured. create_process spawns a detached child from the program and
 * its arguments, with the detach mode chosen from the creation flags.
 */
#include "launch/process_runner.h"

namespace qor::daemon {
namespace {

class SystemProcessRunner : public ProcessRunner {
 public:
  IoResult<platform::CapturedRun> run_tool(const std::string& program,
                                           const std::vector<std::string>& args) override {
    return platform::run_captured(program, args);
  }

  IoResult<uint32_t> create_process(const std::string& command_line, const std::string& program,
                                    const std::vector<std::string>& args, uint32_t flags) override {
    platform::DetachedSpawn req;
    req.program = program;
    req.args = args;
    req.mode = platform::detach_mode_for_flags(flags);
    return platform::spawn_detached(req);
  }
};

}  // namespace

ProcessRunner& system_process_runner() {
  // Built on first use and shared by every caller for the rest of the process.
  static SystemProcessRunner runner;
  return runner;
}

}  // namespace qor::daemon
