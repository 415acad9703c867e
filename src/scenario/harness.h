// The scenario harness: runs the scenarios it is handed, each on a thread of
// its own named after it (cut to the platform's length), keeps what the
// process prints while they run, and reports one line per scenario and a
// summary line.
//
// A scenario passes when its body returns and fails when its body throws; the
// failure text is the exception's what(). The harness reads its own options
// (options.h) and returns the exit status: 0 when every scenario run passed
// or none was selected, 101 when one failed or the options are invalid.
//
// Capture: unless --nocapture, descriptors 1 and 2 are redirected for the
// whole run (platform/stdio_capture.h), so output of every thread and of
// child processes is kept, and a scenario's output is what the process
// printed between its start and its end. With scenarios running at once
// those windows overlap and each shows the others' output too.
#ifndef QOR_SCENARIO_HARNESS_H_
#define QOR_SCENARIO_HARNESS_H_

#include <functional>
#include <string>
#include <vector>

namespace qor::scenario {

struct Scenario {
  std::string name;
  std::function<void()> body;
  bool ignored = false;
};

// Where the harness writes its report and its option errors. Both are
// duplicated before output is captured, so the report reaches them.
struct HarnessStreams {
  int report_fd = 1;
  int error_fd = 2;
};

// Runs the harness over `scenarios` with `args`, the arguments after the
// program's name. `program` names the program in the usage text.
int run_harness(const std::vector<Scenario>& scenarios, const std::vector<std::string>& args,
                const std::string& program = "scenario", HarnessStreams streams = {});

// run_harness with the process's own arguments.
int harness_main(int argc, char** argv, const std::vector<Scenario>& scenarios);

}  // namespace qor::scenario

#endif  // QOR_SCENARIO_HARNESS_H_
