// ProcessRunner: how a daemon start runs tools and starts children, so that
// tests can record what they were asked to run instead. The system's runner
// lives for the whole process and may be used from any thread.
#ifndef QOR_LAUNCH_PROCESS_RUNNER_H_
#define QOR_LAUNCH_PROCESS_RUNNER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/io_error.h"
#include "platform/spawn.h"

namespace qor::daemon {

// Runs the tools and children of a start. Arguments always travel as a list.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // A tool run to its end without a window: standard input null, standard
  // output and error captured. An error means it could not be started, or
  // it was ended at platform::kToolRunWithin (kTimedOut).
  virtual IoResult<platform::CapturedRun> run_tool(const std::string& program,
                                                   const std::vector<std::string>& args) = 0;

  // A detached child created with the Windows creation `flags` from
  // `command_line`; POSIX starts `program` with `args` (platform/spawn.h).
  // Returns the child's process id.
  virtual IoResult<uint32_t> create_process(const std::string& command_line,
                                            const std::string& program,
                                            const std::vector<std::string>& args,
                                            uint32_t flags) = 0;
};

ProcessRunner& system_process_runner();

}  // namespace qor::daemon

#endif  // QOR_LAUNCH_PROCESS_RUNNER_H_
