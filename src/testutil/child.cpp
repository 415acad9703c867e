#include "testutil/child.h"

#include "platform/env.h"

namespace qor::testutil {
namespace {

constexpr const char* kArgsVar = "QOR_TEST_CHILD_ARGS";

}  // namespace

std::vector<std::string> child_arguments() {
  std::vector<std::string> out;
  const std::optional<std::string> joined = platform::get_env(kArgsVar);
  if (!joined) return out;
  size_t start = 0;
  for (size_t nl; (nl = joined->find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(joined->substr(start, nl - start));
  }
  out.push_back(joined->substr(start));
  return out;
}

IoResult<platform::CapturedRun> run_child_test(const std::string& test,
                                               const std::vector<std::string>& args) {
  IoResult<std::string> self = platform::current_exe_path();
  if (!self.ok()) return err(self.error());
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) joined += (i ? "\n" : "") + args[i];
  return platform::run_captured(
      *self, {"--gtest_filter=" + test, "--gtest_also_run_disabled_tests"}, {{kArgsVar, joined}});
}

}  // namespace qor::testutil
