// How a scenario leaves on a failed check: fail() throws ScenarioFailure with
// the check's text, the harness catches it on the scenario's thread and
// reports the scenario as failed with that text. Clean-up held by objects in
// scope (the home folder) runs while it passes through.
#ifndef QOR_SCENARIO_FAILURE_H_
#define QOR_SCENARIO_FAILURE_H_

#include <stdexcept>
#include <string>

namespace qor::scenario {

class ScenarioFailure : public std::runtime_error {
 public:
  explicit ScenarioFailure(const std::string& text) : std::runtime_error(text) {}
};

[[noreturn]] inline void fail(const std::string& text) { throw ScenarioFailure(text); }

}  // namespace qor::scenario

#endif  // QOR_SCENARIO_FAILURE_H_
