// The scenario harness's command-line options.
//
//   [FILTER...]            run scenarios whose name contains any FILTER
//   --exact                filters (and --skip) match whole names only
//   --skip FILTER          leave out scenarios matching FILTER (repeatable)
//   --list                 list the selected scenarios, run nothing
//   --ignored              run only scenarios marked ignored
//   --include-ignored      run ignored scenarios too
//   --nocapture            let scenarios print straight through
//   --show-output          show the captured output of passed scenarios too
//   --test-threads N       run up to N scenarios at once (N >= 1)
//   --format pretty|terse  one line per scenario, or one character each
//   -q, --quiet            same as --format terse
//   -h, --help             print the usage and exit
//
// Options taking a value accept it as the next argument or after "=".
#ifndef QOR_SCENARIO_OPTIONS_H_
#define QOR_SCENARIO_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qor::scenario {

enum class Format { kPretty, kTerse };
enum class RunIgnored { kNo, kYes, kOnly };

struct HarnessOptions {
  std::vector<std::string> filters;
  std::vector<std::string> skip;
  bool exact = false;
  bool list = false;
  RunIgnored run_ignored = RunIgnored::kNo;
  bool nocapture = false;
  bool show_output = false;
  std::optional<unsigned> test_threads;  // none: one per processor
  Format format = Format::kPretty;
  bool help = false;
};

// Parses the arguments after the program name. The error is one line that
// names the offending option.
Result<HarnessOptions, std::string> parse_options(const std::vector<std::string>& args);

// The text that --help prints.
std::string usage_text(const std::string& program);

}  // namespace qor::scenario

#endif  // QOR_SCENARIO_OPTIONS_H_
