/*
 * Checks that run_captured reports a missing tool as a not-found error and that current_exe_path
 * names the running test binary.
 */
#include "platform/spawn.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

TEST(RunCaptured, MissingToolIsAStartError) {
  // A bare name, a Windows path and a POSIX path: each must fail as kNotFound on whichever
  // platform runs the test.
  for (const char* tool :
       {"qor-no-such-tool", "C:\\Windows\\System32\\no.exe", "/nonexistent/tool"}) {
    auto run = run_captured(tool, {"x"});
    ASSERT_FALSE(run.ok()) << tool;
    EXPECT_EQ(run.error().kind, IoKind::kNotFound) << tool;
  }
}

TEST(CurrentExePath, IsThisTestBinary) {
  auto path = current_exe_path();
  ASSERT_TRUE(path.ok());
  // stem drops the directory and any extension, so the check holds for a name ending in .exe as
  // well.
  EXPECT_EQ(fs::path(*path).stem(), "qor-platform-tests");
}

}  // namespace
}  // namespace qor::platform
