/*
 * Checks the helpers of the drive-channel scenario that need no fake qor: the harness report when
 * the in-process daemon cannot bind a socket, the exact mock manifest, the drive-name match, the
 * memory-only slot check and the parse of daemon.pid. Each test builds its own temporary folder,
 * and the bind test runs start_in_process_daemon through run_harness to read the reported failure.
 */
#include "scenario/drive/drive_channel.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "scenario/drive/runner.h"
#include "scenario/failure.h"
#include "scenario/harness.h"
#include "testutil/files.h"
#include "testutil/mock_manifest.h"
#include "testutil/temp_dir.h"
#include "wire/endpoint.h"
#include "wire/transport.h"

namespace qor::scenario {
namespace {

namespace fs = std::filesystem;

// A socket of the in-process daemon held by another listener fails the
// scenario with the bind error's own text, through the harness's report.
TEST(StartInProcessDaemon, ABindFailureFailsTheScenarioWithTheBindError) {
  const testutil::TempDir home("qor-bind-failure-");
  // For each socket in turn, a first bind holds the name so that the daemon's own bind fails. The
  // second bind here yields the very error message the report must quote.
  for (const auto& [socket, name] : {std::pair{"drive", transport::drive_socket_name(home.path())},
                                     std::pair{"seed", transport::seed_socket_name(home.path())}}) {
    SCOPED_TRACE(socket);
    auto held = transport::bind(name);
    ASSERT_TRUE(held.ok());
    auto again = transport::bind(name);  // what the daemon's bind meets
    ASSERT_FALSE(again.ok());
    const fs::path report_path = home.path() / "report";
    // "w+b" opens the report for writing and reading. The harness writes through its descriptor,
    // and the file is closed before read_file reads it back from disk.
    std::FILE* report = std::fopen(report_path.string().c_str(), "w+b");
    ASSERT_NE(report, nullptr);
    const int status =
        run_harness({{"drive_channel_slot_through_the_real_socket",
                      [&] { (void)start_in_process_daemon({home.path()}); }}},
                    {}, "drive-channel-scenario", {::fileno(report), ::fileno(report)});
    std::fclose(report);
    const std::string text = testutil::read_file(report_path);
    EXPECT_EQ(status, 101);
    EXPECT_NE(text.find("in-process daemon: cannot serve the " + std::string(socket) +
                        " socket: " + again.error().message + "\n"),
              std::string::npos)
        << text;
  }
}

TEST(MockManifest, IsTheFixedTextWithThePlatformsNoopProgram) {
  const std::string text = mock_manifest_text();
  // The spawn template is the platform's noop program followed by {link_token} {id}. The size
  // check swaps the noop program's length for that of "cmd /c exit 0", which must give 170 bytes,
  // so everything in the text apart from the program is fixed.
  const std::string spawn = std::string(kNoopProgram) + " {link_token} {id}";
  EXPECT_EQ(text, testutil::shell_manifest("mock-shell", spawn));
  // With the Windows noop program in its place it is the 170 bytes of the original.
  EXPECT_EQ(text.size() - kNoopProgram.size() + std::string_view("cmd /c exit 0").size(), 170u);
}

TEST(NamesADrive, AnyLetterCaseAnywhereInTheName) {
  const struct {
    std::string name;
    bool drive;
  } cases[] = {
      {"drive", true},
      {"drive.slot", true},
      {"DRIVE", true},
      {"last-DrIvE.json", true},
      {"\xff"
       "drive",
       true},
      {"dri\xff"
       "ve",
       false},
      {"info.json", false},
      {"spool.db-wal", false},
      {"link.token", false},
      {"dr ive", false},
      {"DR\xC4\xB0VE", false},  // U+0130 lower-cases to i + dot
  };
  for (const auto& c : cases) EXPECT_EQ(names_a_drive(c.name), c.drive) << c.name;
}

TEST(CheckSlotIsMemoryOnly, FailsOnAFileOrFolderNamingADrive) {
  const testutil::TempDir made("qor-memory-only-");
  const fs::path& dir = made.path();
  // These are the ordinary entries of a shell folder. None of them holds "drive", so the check
  // must pass on them.
  for (const char* f : {"info.json", "link.token", "shell.pid", "spool.db", "spool.db-wal"}) {
    testutil::write_file(dir / f, "x");
  }
  EXPECT_NO_THROW(check_slot_is_memory_only(dir));

  for (const char* name : {"pending.DRIVE", "Drive", "\xff-dRiVe"}) {
    const fs::path extra = dir / name;
    // Directories count too, not just files. Each one is removed after its check, so the next name
    // is tested against the clean set alone.
    fs::create_directory(extra);
    try {
      check_slot_is_memory_only(dir);
      ADD_FAILURE() << name << " passed";
    } catch (const ScenarioFailure& e) {
      EXPECT_STREQ(e.what(), "the drive slot is held in memory, not a perch file");
    }
    fs::remove(extra);
  }

  try {
    // Listing a folder that does not exist fails with the listing error, whose text names the
    // path.
    check_slot_is_memory_only(dir / "missing");
    ADD_FAILURE() << "a missing folder passed";
  } catch (const ScenarioFailure& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
}

TEST(DaemonPidIn, ReadsATrimmedUnsigned32BitNumberOrNothing) {
  const testutil::TempDir made("qor-daemon-pid-");
  const fs::path& home = made.path();
  EXPECT_EQ(daemon_pid_in(home), std::nullopt);  // no file

  // The edges of the parse: 4294967295 is the largest value accepted and one more is refused.
  // Signs, hex prefixes, inner spaces, empty text and a leading non-ASCII byte all give none. Each
  // case overwrites the same daemon.pid.
  const struct {
    std::string text;
    std::optional<uint32_t> pid;
  } cases[] = {
      {"4242", 4242},
      {" \t4242\r\n", 4242},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"42 43", std::nullopt},
      {"0x10", std::nullopt},
      {"\xff"
       "42",
       std::nullopt},
  };
  for (const auto& c : cases) {
    testutil::write_file(home / "daemon.pid", c.text);
    EXPECT_EQ(daemon_pid_in(home), c.pid) << c.text;
  }
}

}  // namespace
}  // namespace qor::scenario
