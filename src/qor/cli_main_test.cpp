/*
 * Runs run() end to end through a capturing console and checks the status and exactly what each
 * stream receives for a usage error, a help request, a failed write to standard output and a fatal
 * home lookup.
 */
#include "qor/cli_main.h"

#include <gtest/gtest.h>

#include "qor/cli_help.h"
#include "testutil/env.h"

namespace qor::cli {
namespace {

TEST(CliMain, UsageErrorIsOneTaggedLineWithStatusTwo) {
  CapturingConsole console;
  EXPECT_EQ(run({"shell", "relink", "--owner", "o"}, console), 2);
  EXPECT_EQ(console.stdout_text(), "");
  EXPECT_EQ(console.stderr_text(),
            "USAGE: shell relink: missing KEY (see 'qor shell relink --help')\n");
}

TEST(CliMain, HelpGoesToStandardOutput) {
  CapturingConsole console;
  EXPECT_EQ(run({"api", "--help"}, console), 0);
  EXPECT_EQ(console.stdout_text(), help_text("api"));
  EXPECT_EQ(console.stderr_text(), "");
}

TEST(CliMain, OutputThatCannotBeWrittenFailsTheCommand) {
  CapturingConsole console;
  // The console is set to fail writes to standard output; help, which otherwise exits 0, then
  // returns 1.
  console.out_fails = IoError(IoKind::kOther, "write standard output: No space left on device");
  EXPECT_EQ(run({"--help"}, console), 1);
  EXPECT_EQ(console.stderr_text(),
            "OUTPUT_FAILED: write standard output: No space left on device\n");
}

TEST(CliMain, AFatalErrorBecomesADiagnostic) {
  // Without any home folder variable the home lookup is fatal.
  CapturingConsole console;
  int status = 0;
  {
    testutil::ScopedEnv env;
    for (const char* name : {"QOR_HOME", "XDG_DATA_HOME", "HOME", "LOCALAPPDATA", "USERPROFILE"}) {
      env.unset(name);
    }
    status = run({"shell", "relink", "K", "--owner", "o"}, console);
  }
  EXPECT_EQ(status, 1);
  // rfind from position 0 tests only that standard error starts with "FATAL: ".
  EXPECT_EQ(console.stderr_text().rfind("FATAL: ", 0), 0u) << console.stderr_text();
  // The diagnostic is one line: its only line feed is the last character.
  EXPECT_EQ(console.stderr_text().find('\n'), console.stderr_text().size() - 1);
}

}  // namespace
}  // namespace qor::cli
