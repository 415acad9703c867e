/*
 * Runs a child test by starting the current test binary again with a gtest filter. The arguments
 * travel in one environment variable, joined by line feeds, and child_arguments splits them back
 * apart in the child. run_child_test waits and captures the output. start_child_test copies the
 * whole environment, replaces the arguments variable, and spawns the child detached in a job.
 */
#include "testutil/child.h"

#include "platform/env.h"

namespace qor::testutil {
namespace {

constexpr const char* kArgsVar = "QOR_TEST_CHILD_ARGS";

std::string joined_arguments(const std::vector<std::string>& args) {
  std::string joined;
  // Line feeds go only between arguments: {"a","b"} becomes "a\nb". An argument that holds a line
  // feed would split in two.
  for (size_t i = 0; i < args.size(); ++i) joined += (i ? "\n" : "") + args[i];
  return joined;
}

}  // namespace

std::vector<std::string> child_arguments() {
  std::vector<std::string> out;
  const std::optional<std::string> joined = platform::get_env(kArgsVar);
  if (!joined) return out;
  size_t start = 0;
  for (size_t nl; (nl = joined->find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(joined->substr(start, nl - start));
  }
  // The text after the last line feed is one more argument, so "a\nb" gives {"a","b"}, and an
  // empty variable gives a single empty argument.
  out.push_back(joined->substr(start));
  return out;
}

IoResult<platform::CapturedRun> run_child_test(const std::string& test,
                                               const std::vector<std::string>& args) {
  IoResult<std::string> self = platform::current_exe_path();
  if (!self.ok()) return err(self.error());
  return platform::run_captured(*self,
                                {"--gtest_filter=" + test, "--gtest_also_run_disabled_tests"},
                                {{kArgsVar, joined_arguments(args)}});
}

IoResult<uint32_t> start_child_test(const std::string& test, const std::vector<std::string>& args) {
  IoResult<std::string> self = platform::current_exe_path();
  if (!self.ok()) return err(self.error());
  platform::DetachedSpawn req;
  req.program = *self;
  // The child test's name begins with DISABLED_, so the filter alone would not run it.
  req.args = {"--gtest_filter=" + test, "--gtest_also_run_disabled_tests"};
  req.mode = platform::DetachMode::kInJob;
  std::vector<std::string> env;
  for (const auto& [name, value] : platform::env_vars()) {
    // Any inherited value of the arguments variable is dropped, so the child sees only the one
    // added below.
    if (name != kArgsVar) env.push_back(name + "=" + value);
  }
  env.push_back(std::string(kArgsVar) + "=" + joined_arguments(args));
  req.env = std::move(env);
  return platform::spawn_detached(req);
}

}  // namespace qor::testutil
