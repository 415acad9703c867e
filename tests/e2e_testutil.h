// Helpers of the end-to-end tests that run the built qor executable: a home
// folder with an owner and registered adapters, and runs of qor with
// captured output. The drive hub and the seed map are served by the test
// itself with hub/in_process_daemon_testutil.h.
#ifndef QOR_TESTS_E2E_TESTUTIL_H_
#define QOR_TESTS_E2E_TESTUTIL_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/io_error.h"
#include "store/perch.h"
#include "testutil/env.h"
#include "testutil/temp_home.h"

namespace qor::e2e {

namespace fs = std::filesystem;

// What one run of qor gave back.
struct QorRun {
  int status = -1;  // exit code; -1 when a signal ended it
  std::string out;
  std::string err;
};

// Runs the built qor with `args` (it inherits QOR_HOME from this process).
QorRun run_qor(const std::vector<std::string>& args);

// The number of lines in `text` (a last line without line feed counts).
size_t line_count(const std::string& text);

// A fresh home folder set as QOR_HOME of this process (restored afterwards),
// with the owl record of `owner` and adapters registered from manifests.
class Home {
 public:
  explicit Home(const std::string& owner = "ferrin");
  const fs::path& path() const { return home_.path(); }
  // The same folder as a home value, for the calls this process makes itself.
  perch::Home perch_home() const { return perch::Home{home_.path(), true}; }
  // Writes the owl record of `owner` (in its nested folder for a nested name).
  void add_owner(const std::string& owner);
  // Writes srcs/<name>/manifest.toml and registers it.
  void install_adapter(const std::string& name, const std::string& manifest_text);
  fs::path shell_dir(const std::string& owner, const std::string& id) const;
  // Registers the mock shell adapter, spawns its shell mock-shell-0 (alias
  // Lookout) for ferrin and binds it: the shell's link token, or nothing
  // when a step failed (the failure is reported).
  std::optional<std::string> bind_lookout();

 private:
  testutil::TempHome home_{"qor-e2e-"};
};

// The pid in the home folder's daemon.pid, or nothing.
std::optional<uint32_t> daemon_pid(const Home& home);

// Stops a daemon of `home`, if one answers, and waits for it to go.
void stop_daemon(const Home& home);

// Starts "qor daemon run --detached" (in `home`, which it inherits as
// QOR_HOME) and waits until it answers; its pid.
IoResult<uint32_t> start_daemon(const Home& home);

// Polls `cond` every 25 ms for up to 5 s.
bool eventually(const std::function<bool()>& cond);

// Tests of qor daemon run: a home folder of their own, and a daemon left by
// a failed check does not outlive the test. `env` is still in force in
// TearDown: a test that set SUDO_UID reaches its daemon.
class DaemonRun : public ::testing::Test {
 protected:
  void TearDown() override { stop_daemon(home); }
  std::optional<std::string> bind_lookout() { return home.bind_lookout(); }
  // The drive these tests send to Lookout, as qor's arguments.
  static const std::vector<std::string> kLookoutDrive;
  // Polls Lookout with its link `token` and expects that drive's one event.
  static void expect_lookout_drive_polled(const std::string& token);
  Home home;
  testutil::ScopedEnv env;
};

}  // namespace qor::e2e

#endif  // QOR_TESTS_E2E_TESTUTIL_H_
