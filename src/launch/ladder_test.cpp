/*
 * Tests the launch ladder in two layers. The text builders (the cmd.exe line, PowerShell escaping,
 * the script, its Base64 encoding and the parsing of WMI output) are checked against exact
 * strings. The rungs and the ladder run against a FakeWorld whose runner records each tool run or
 * process creation and answers with programmed results. asked() turns those records into one word
 * per request, so the order in which rungs were tried can be compared, and a last test swaps in
 * the system runner to start a real detached process.
 */
#include "launch/ladder.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launch/launch_testutil.h"
#include "platform/env.h"
#include "platform/process.h"
#include "testutil/files.h"
#include "testutil/proc.h"
#include "testutil/sleeper.h"
#include "testutil/temp_dir.h"

namespace qor::daemon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testutil::exited;
using testutil::FakeWorld;
using testutil::RunnerCall;

namespace fs = std::filesystem;

const std::vector<std::string> kDaemonArgs = {"daemon", "run", "--detached"};

TEST(DetachedCommandLine, ExampleWithHomeSet) {
  auto line = detached_command_line(R"(C:\p\qor.exe)", kDaemonArgs, {{"QOR_HOME", R"(C:\h)"}});
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line,
            R"(cmd.exe /c set "QOR_HOME=C:\h" & start "" /b C:\p\qor.exe daemon run --detached)");
}

// Forwarded are QOR_B, QOR_A (& and | are harmless inside set "...") and QOR_e_9 with an empty
// value. Dropped are PATH and qor_x (wrong prefix), QOR-DASH and QOR_A&calc (bad name characters),
// the values holding ", %, !, CR or LF, and the \xFF value. The survivors keep their environment
// order.
TEST(DetachedCommandLine, ForwardsOnlySafeQorVariablesInEnvironmentOrder) {
  const EnvVars env = {
      {"PATH", "/bin"},     {"QOR_B", "2"},     {"qor_x", "1"},      {"QOR_QUOTE", "a\"b"},
      {"QOR_A", "x & y|z"}, {"QOR_PCT", "50%"}, {"QOR_BANG", "hi!"}, {"QOR_CR", "a\rb"},
      {"QOR_LF", "a\nb"},   {"QOR-DASH", "1"},  {"QOR_A&calc", "1"}, {"QOR_BAD", "\xFF"},
      {"QOR_e_9", ""},
  };
  auto line = detached_command_line("qor", {}, env);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line,
            R"(cmd.exe /c set "QOR_B=2" & set "QOR_A=x & y|z" & set "QOR_e_9=" & start "" /b qor)");
}

// Spaces or &, |, <, > and ^ make a word quoted. A trailing backslash is doubled inside the quotes
// so that it does not escape the closing quote, as in "C:\my dir\\". A %, a double quote, ! or
// CR/LF refuses the whole line with kInvalidData.
TEST(DetachedCommandLine, QuotesOrRefusesWhatCmdWouldRead) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    // An empty tail marks a case that must be refused.
    std::string tail;  // after the start clause; empty: refused
  } cases[] = {
      {R"(C:\Program Files\qor.exe)", {"run"}, R"("C:\Program Files\qor.exe" run)"},
      {R"(C:\my dir\)", {}, R"("C:\my dir\\")"},
      {R"(C:\a&b\qor.exe)", {"x|y", "<in>", "^"}, R"("C:\a&b\qor.exe" "x|y" "<in>" "^")"},
      {R"(C:\a&b c\)", {}, R"("C:\a&b c\\")"},
      {R"(C:\50%\qor.exe)", {}, ""},
      {"qor", {"a\"b"}, ""},
      {"qor", {"boo!"}, ""},
      {"qor", {"a\r\nb"}, ""},
  };
  for (const Case& c : cases) {
    auto line = detached_command_line(c.program, c.args, {});
    if (c.tail.empty()) {
      ASSERT_FALSE(line.ok()) << c.program;
      EXPECT_EQ(line.error().kind, IoKind::kInvalidData);
    } else {
      ASSERT_TRUE(line.ok()) << c.program;
      EXPECT_EQ(*line, "cmd.exe /c start \"\" /b " + c.tail);
    }
  }
}

// U+201C, a double curly quote, is left single, while ' and U+2018 to U+201B are each doubled.
TEST(WmiScript, EscapesEverySingleQuoteKind) {
  // ' and U+2018..U+201B all end a single-quoted PowerShell string.
  EXPECT_EQ(
      powershell_single_quote_escape("it's \xE2\x80\x98q\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9B "
                                     "\xE2\x80\x9C"),
      "it''s \xE2\x80\x98\xE2\x80\x98q\xE2\x80\x99\xE2\x80\x99 "
      "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B \xE2\x80\x9C");
  const std::string script = wmi_launch_script("cmd.exe /c x");
  EXPECT_EQ(script,
            "$ProgressPreference='SilentlyContinue'; $si = New-CimInstance -ClassName "
            "Win32_ProcessStartup -ClientOnly -Property @{CreateFlags=[uint32]8; "
            "ShowWindow=[uint16]0}; $r = Invoke-CimMethod -ClassName Win32_Process -MethodName "
            "Create -Arguments @{CommandLine='cmd.exe /c x'; ProcessStartupInformation=$si}; "
            "Write-Output \"$($r.ReturnValue) $($r.ProcessId)\"");
  // 256 + 12 + 83 = 351 bytes, which pins the script's exact length besides its text.
  EXPECT_EQ(script.size(), 256u + 12u + 83u);
}

TEST(WmiScript, EncodedCommandIsUtf16LeBase64) {
  EXPECT_EQ(encoded_command(""), "");
  // "ab" becomes the UTF-16LE bytes 61 00 62 00, which encode as YQBiAA==. The é (U+00E9) gives E9
  // 00, and U+1F600 becomes the surrogates D83D DE00, stored as 3D D8 00 DE.
  EXPECT_EQ(encoded_command("ab"), "YQBiAA==");
  EXPECT_EQ(encoded_command("\xC3\xA9"), "6QA=");
  EXPECT_EQ(encoded_command("\xF0\x9F\x98\x80"), "PdgA3g==");  // a surrogate pair
}

// Leading whitespace, '+' signs, U+3000 as a separator and trailing text are tolerated. A missing
// ProcessId, a negative one or one above 4294967295 (as in 4294967296) counts as unparsed. Any
// nonzero ReturnValue, even -2, is an error. A nonzero or absent exit status wins over a good
// stdout and reports trimmed stderr, with invalid UTF-8 turned into U+FFFD. Unparseable output is
// echoed with control characters, backslash and quote escaped.
TEST(WmiResult, ReadsPowerShellOutput) {
  struct Case {
    platform::CapturedRun run;
    uint32_t pid;       // when ok
    std::string error;  // else
  } cases[] = {
      {exited(0, "0 4321"), 4321, ""},
      {exited(0, "0 4321\r\n"), 4321, ""},
      {exited(0, "  0\n\t4321 extra"), 4321, ""},
      {exited(0, "+0 +7"), 7, ""},
      {exited(0,
              "0\xE3\x80\x80"
              "12"),
       12, ""},  // U+3000 separates too
      {exited(0, "0"), 0, "WMI launch: ReturnValue=0 but no ProcessId parsed"},
      {exited(0, "0 -7"), 0, "WMI launch: ReturnValue=0 but no ProcessId parsed"},
      {exited(0, "0 4294967296"), 0, "WMI launch: ReturnValue=0 but no ProcessId parsed"},
      {exited(0, "9 0"), 0, "WMI launch: Win32_Process.Create ReturnValue=9"},
      {exited(0, "-2 100"), 0, "WMI launch: Win32_Process.Create ReturnValue=-2"},
      {exited(0, ""), 0, R"(WMI launch: unparseable result "")"},
      {exited(0, "x 1\n"), 0, R"(WMI launch: unparseable result "x 1\n")"},
      {exited(0, "+-1 2"), 0, R"(WMI launch: unparseable result "+-1 2")"},
      {exited(0, std::string("\0x\x01\\\"", 5)), 0,
       R"(WMI launch: unparseable result "\u{0}x\u{1}\\\"")"},
      {exited(1, "0 12", "  access denied \r\n"), 0,
       "WMI launch: powershell exited Some(1): access denied"},
      {exited(-1, "", "\xFF"), 0, "WMI launch: powershell exited Some(-1): \xEF\xBF\xBD"},
      {platform::CapturedRun{std::nullopt, "0 12", "killed"}, 0,
       "WMI launch: powershell exited None: killed"},
  };
  for (const Case& c : cases) {
    auto pid = read_wmi_result(c.run);
    if (c.error.empty()) {
      ASSERT_TRUE(pid.ok()) << c.run.out << ": " << pid.error().message;
      EXPECT_EQ(*pid, c.pid);
    } else {
      ASSERT_FALSE(pid.ok()) << c.run.out;
      EXPECT_EQ(pid.error().message, c.error);
      EXPECT_EQ(pid.error().kind, IoKind::kOther);
    }
  }
}

using LadderTest = testutil::LaunchTest;

TEST_F(LadderTest, WmiRungRunsPowerShellWithTheEscapedScript) {
  // The apostrophe in the forwarded value must appear doubled in the script, because the whole
  // cmd.exe line sits inside a PowerShell single-quoted string.
  platform::set_env("QOR_HOME", R"(C:\o'k)");
  world_.runner.on_tool = [](const RunnerCall&) { return exited(0, "0 4321\r\n"); };
  auto pid = launch_via_wmi(world_.host(), R"(C:\p\qor.exe)", kDaemonArgs);
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  EXPECT_EQ(*pid, 4321u);
  ASSERT_EQ(world_.runner.calls.size(), 1u);
  const RunnerCall& call = world_.runner.calls[0];
  EXPECT_EQ(call.program, R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)");
  const std::string expected = wmi_launch_script(
      R"(cmd.exe /c set "QOR_HOME=C:\o''k" & start "" /b C:\p\qor.exe daemon run --detached)");
  EXPECT_THAT(call.args, ElementsAre("-NoProfile", "-NonInteractive", "-EncodedCommand",
                                     encoded_command(expected)));
}

TEST_F(LadderTest, WmiRungPassesOnAStartError) {
  // No on_tool is set, so FakeRunner answers with kNotFound, and the rung must return that kind
  // unchanged.
  auto pid = launch_via_wmi(world_.host(), "qor", kDaemonArgs);
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(pid.error().kind, IoKind::kNotFound);
}

TEST_F(LadderTest, SchtasksRungCreatesRunsAndAlwaysDeletes) {
  // The task name is built from current_pid, so 321 yields qor-daemon-launch-321.
  world_.pid = 321;
  const std::string task = "qor-daemon-launch-321";
  const std::string line = R"(cmd.exe /c start "" /b C:\p\qor.exe daemon run --detached)";
  const std::vector<std::string> create = {"/create", "/f",  "/sc", "once", "/tn",
                                           task,      "/tr", line,  "/st",  "23:59"};
  const std::vector<std::string> run = {"/run", "/tn", task};
  const std::vector<std::string> del = {"/delete", "/f", "/tn", task};

  struct Case {
    IoResult<platform::CapturedRun> create_answer, run_answer;
    std::vector<std::vector<std::string>> calls;
    std::string error;  // empty: pid 0
  } cases[] = {
      {exited(0), exited(0), {create, run, del}, ""},
      {exited(1, "", " ERROR: Access is denied.\r\n"),
       exited(0),
       {create},
       "schtasks /create failed: ERROR: Access is denied."},
      {err(IoError(IoKind::kNotFound, "no schtasks")), exited(0), {create}, "no schtasks"},
      {exited(0), exited(2, "", "no run\n"), {create, run, del}, "schtasks /run failed: no run"},
      {exited(0), err(IoError(IoKind::kOther, "run vanished")), {create, run, del}, "run vanished"},
  };
  for (Case& c : cases) {
    // Each case gets its own FakeWorld so that recorded calls do not pile up across cases.
    FakeWorld world;
    world.pid = 321;
    world.runner.on_tool = [&](const RunnerCall& call) -> IoResult<platform::CapturedRun> {
      EXPECT_EQ(call.program, "schtasks");
      if (call.args[0] == "/create") return c.create_answer;
      if (call.args[0] == "/run") return c.run_answer;
      // The /delete answer is a failure, yet the first case still succeeds, which shows that the
      // delete result is ignored.
      return exited(1, "", "delete result is ignored");
    };
    auto pid = launch_via_schtasks(world.host(), R"(C:\p\qor.exe)", kDaemonArgs);
    std::vector<std::vector<std::string>> calls;
    for (const RunnerCall& call : world.runner.calls) calls.push_back(call.args);
    EXPECT_EQ(calls, c.calls) << c.error;
    if (c.error.empty()) {
      ASSERT_TRUE(pid.ok()) << pid.error().message;
      EXPECT_EQ(*pid, 0u);
    } else {
      ASSERT_FALSE(pid.ok());
      EXPECT_EQ(pid.error().message, c.error);
    }
  }
}

TEST_F(LadderTest, ProcessRungsUseTheirFlagsAndTheQuotedLine) {
  world_.runner.on_create = [](const RunnerCall&) -> IoResult<uint32_t> { return 99u; };
  const std::string program = R"(C:\Program Files\qor\qor.exe)";
  ASSERT_TRUE(launch_rung(world_.host(), LaunchRung::Breakaway, program, kDaemonArgs).ok());
  ASSERT_TRUE(launch_rung(world_.host(), LaunchRung::InJob, program, kDaemonArgs).ok());
  ASSERT_EQ(world_.runner.calls.size(), 2u);
  EXPECT_EQ(world_.runner.calls[0].flags, 0x09000208u);
  EXPECT_EQ(world_.runner.calls[1].flags, 0x08000208u);
  for (const RunnerCall& call : world_.runner.calls) {
    EXPECT_TRUE(call.create);
    EXPECT_EQ(call.command_line, R"("C:\Program Files\qor\qor.exe" daemon run --detached)");
    EXPECT_EQ(call.program, program);
    EXPECT_EQ(call.args, kDaemonArgs);
  }
}

TEST(LadderFor, OnlyAnExactRungTextForcesIt) {
  using R = LaunchRung;
  EXPECT_EQ(ladder_for(std::nullopt), DEFAULT_LADDER);
  EXPECT_EQ(DEFAULT_LADDER, (Ladder{R::Wmi, R::Schtasks, R::Breakaway, R::InJob}));
  // Only the exact lower-case force texts count. Empty text, padding, the upper-case labels and
  // "0" all fall back to the default ladder.
  for (const char* text : {"", "WMI", " wmi", "wmi ", "InJob", "in_job", "IN_JOB", "0"}) {
    EXPECT_EQ(ladder_for(std::string(text)), DEFAULT_LADDER) << text;
  }
  EXPECT_EQ(ladder_for(std::string("wmi")), (Ladder{R::Wmi, R::Wmi, R::Wmi, R::Wmi}));
  EXPECT_EQ(ladder_for(std::string("schtasks")),
            (Ladder{R::Schtasks, R::Schtasks, R::Schtasks, R::Schtasks}));
  EXPECT_EQ(ladder_for(std::string("breakaway")),
            (Ladder{R::Breakaway, R::Breakaway, R::Breakaway, R::Breakaway}));
  EXPECT_EQ(ladder_for(std::string("injob")), (Ladder{R::InJob, R::InJob, R::InJob, R::InJob}));
}

// What the runner was asked, one word per request.
std::vector<std::string> asked(const FakeWorld& world) {
  std::vector<std::string> out;
  for (const RunnerCall& c : world.runner.calls) {
    // Tool runs are told apart by program and first argument, and process creations by their flag
    // word. Unknown flags show as "?".
    if (!c.create) {
      out.push_back(c.program == "schtasks" ? "schtasks " + c.args[0] : "powershell");
    } else {
      out.push_back(c.flags == 0x09000208u ? "breakaway" : c.flags == 0x08000208u ? "injob" : "?");
    }
  }
  return out;
}

TEST_F(LadderTest, DefaultLadderTriesEachRungInOrderAndReturnsTheLastError) {
  // Without on_tool, both PowerShell and schtasks /create fail with kNotFound, so schtasks never
  // reaches /run. The two creations fail, and "create 2" comes from InJob, the last rung, which
  // proves the last error is returned.
  int creates = 0;
  world_.runner.on_create = [&](const RunnerCall&) -> IoResult<uint32_t> {
    return err(IoError(IoKind::kOther, "create " + std::to_string(++creates)));
  };
  auto pid = launch_detached(world_.host(), "qor", kDaemonArgs);
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(pid.error().message, "create 2");
  EXPECT_THAT(asked(world_), ElementsAre("powershell", "schtasks /create", "breakaway", "injob"));
  EXPECT_THAT(world_.lines, IsEmpty());
}

TEST_F(LadderTest, SuccessPrintsTheRungAndWritesTheMarker) {
  testutil::TempDir dir;
  const fs::path marker = dir.path() / "marker";
  testutil::write_file(marker, "a longer old content");
  platform::set_env("QOR_LAUNCH_RUNG_MARKER", marker.string());
  world_.runner.on_create = [](const RunnerCall& c) -> IoResult<uint32_t> {
    if (c.flags & 0x01000000u) return 77u;
    return err(IoError(IoKind::kOther, "unused"));
  };
  auto pid = launch_detached(world_.host(), "qor", kDaemonArgs);
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  EXPECT_EQ(*pid, 77u);
  // The ladder stops at the first success, so InJob is never asked.
  EXPECT_THAT(asked(world_), ElementsAre("powershell", "schtasks /create", "breakaway"));
  EXPECT_THAT(world_.lines, ElementsAre("DAEMON_LAUNCH_VIA_BREAKAWAY: pid 77"));
  EXPECT_EQ(testutil::read_file(marker), "BREAKAWAY");
}

TEST_F(LadderTest, ForcedInJobRungIsTriedFourTimes) {
  platform::set_env("QOR_FORCE_LAUNCH_RUNG", "injob");
  int creates = 0;
  world_.runner.on_create = [&](const RunnerCall&) -> IoResult<uint32_t> {
    return err(IoError(IoKind::kOther, "failure " + std::to_string(++creates)));
  };
  auto failed = launch_detached(world_.host(), "qor", kDaemonArgs);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "failure 4");
  EXPECT_THAT(asked(world_), ElementsAre("injob", "injob", "injob", "injob"));
  EXPECT_THAT(world_.lines, IsEmpty());

  // A fresh world starts with an empty record. QOR_FORCE_LAUNCH_RUNG is still injob, so the third
  // try succeeds after two failures.
  FakeWorld world;
  creates = 0;
  world.runner.on_create = [&](const RunnerCall&) -> IoResult<uint32_t> {
    if (++creates < 3) return err(IoError(IoKind::kOther, "not yet"));
    return 5u;
  };
  // The marker cannot be written, yet the launch still succeeds with both lines printed, which
  // shows that the marker write does not decide the result.
  platform::set_env("QOR_LAUNCH_RUNG_MARKER", "/nonexistent-dir/marker");  // cannot be written
  auto pid = launch_detached(world.host(), "qor", kDaemonArgs);
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(*pid, 5u);
  EXPECT_THAT(world.lines,
              ElementsAre("DAEMON_LAUNCH_VIA_IN_JOB: pid 5",
                          "DETACH_IN_JOB: daemon launched IN the terminal's Job Object (may be "
                          "reaped if the launching terminal/tab closes)"));
}

TEST_F(LadderTest, ForcedSchtasksRungReportsPidZero) {
  platform::set_env("QOR_FORCE_LAUNCH_RUNG", "schtasks");
  // Every schtasks step succeeds, so the rung yields 0, because the scheduler reports no pid, and
  // the printed line shows pid 0.
  world_.runner.on_tool = [](const RunnerCall&) { return exited(0); };
  auto pid = launch_detached(world_.host(), "qor", kDaemonArgs);
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(*pid, 0u);
  EXPECT_THAT(asked(world_), ElementsAre("schtasks /create", "schtasks /run", "schtasks /delete"));
  EXPECT_THAT(world_.lines, ElementsAre("DAEMON_LAUNCH_VIA_SCHTASKS: pid 0"));
}

// The real runner: PowerShell and schtasks are absent here, so the ladder
// reaches the process rungs, which start a real detached process.
TEST_F(LadderTest, SystemRunnerStartsADetachedProcess) {
  struct Case {
    const char* forced;
    const char* line;
    bool own_session;
  } cases[] = {{nullptr, "DAEMON_LAUNCH_VIA_BREAKAWAY", true},
               {"injob", "DAEMON_LAUNCH_VIA_IN_JOB", false}};
  for (const Case& c : cases) {
    if (c.forced) platform::set_env("QOR_FORCE_LAUNCH_RUNG", c.forced);
    Host host = world_.host();
    host.runner = &system_process_runner();
    // Lines are cleared per case so that lines[0] belongs to this case's launch.
    world_.lines.clear();
    auto pid = launch_detached(host, testutil::sleeper_program(), {"30"});
    ASSERT_TRUE(pid.ok()) << pid.error().message;
#ifndef _WIN32
    // Windows has no process groups or sessions to look at.
    const testutil::ProcStat st = testutil::proc_stat(*pid);
    // Both rungs leave the child leading its own process group. Only breakaway also gives it its
    // own session, while in-job keeps the caller's session.
    EXPECT_EQ(st.pgrp, static_cast<pid_t>(*pid));
    EXPECT_EQ(st.session == static_cast<pid_t>(*pid), c.own_session);
#endif
    EXPECT_TRUE(platform::kill_process(*pid).ok());
    ASSERT_FALSE(world_.lines.empty());
    EXPECT_EQ(world_.lines[0], std::string(c.line) + ": pid " + std::to_string(*pid));
  }
  // A program that cannot be exec'd fails every rung.
  platform::unset_env("QOR_FORCE_LAUNCH_RUNG");
  Host host = world_.host();
  host.runner = &system_process_runner();
  auto pid = launch_detached(host, "/nonexistent/qor", kDaemonArgs);
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(pid.error().kind, IoKind::kNotFound);
}

}  // namespace
}  // namespace qor::daemon
