// Fakes for the daemon start tests: a recording process runner, scripted
// token services, and a Host that counts probes, sleeps on a virtual clock
// and keeps the diagnostic lines instead of printing them.
#ifndef QOR_LAUNCH_LAUNCH_TESTUTIL_H_
#define QOR_LAUNCH_LAUNCH_TESTUTIL_H_

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch/daemon.h"
#include "launch/host.h"
#include "platform/token.h"
#include "testutil/clock.h"

namespace qor::testutil {

// One request made of a FakeRunner.
struct RunnerCall {
  bool create = false;  // create_process, else run_tool
  std::string program;
  std::vector<std::string> args;
  std::string command_line;  // create_process only
  uint32_t flags = 0;        // create_process only
};

// Records every request. Answers come from `on_tool` and `on_create`; by
// default a tool cannot be started (as on POSIX) and a create fails.
class FakeRunner : public daemon::ProcessRunner {
 public:
  std::vector<RunnerCall> calls;
  std::function<IoResult<platform::CapturedRun>(const RunnerCall&)> on_tool;
  std::function<IoResult<uint32_t>(const RunnerCall&)> on_create;

  IoResult<platform::CapturedRun> run_tool(const std::string& program,
                                           const std::vector<std::string>& args) override;
  IoResult<uint32_t> create_process(const std::string& command_line, const std::string& program,
                                    const std::vector<std::string>& args, uint32_t flags) override;
};

platform::CapturedRun exited(int code, std::string out = "", std::string err = "");

// A token that the fakes tell apart by `id`: the identity of uid and gid
// `id` on POSIX; on Windows one that holds no handle (no real call sees it).
platform::Token fake_token(uint32_t id);
uint32_t fake_token_id(const platform::Token& token);

struct TokenLaunchCall {
  platform::Token token;
  platform::TokenLaunch launch;
  uint32_t flags;
};

// Token services with scripted answers; launches are recorded and answered
// from `launch_outcomes` in order (a success with pid 4242 when empty).
class FakeTokens : public platform::TokenServices {
 public:
  bool elevated = false;
  IoResult<std::optional<platform::Token>> token = std::optional<platform::Token>();
  bool token_elevated = false;
  std::optional<std::u16string> block;
  std::deque<platform::TokenLaunchOutcome> launch_outcomes;

  int shell_token_calls = 0;
  std::vector<TokenLaunchCall> launches;

  bool is_elevated() override { return elevated; }
  IoResult<std::optional<platform::Token>> shell_token() override;
  bool token_is_elevated(const platform::Token&) override { return token_elevated; }
  std::optional<std::u16string> environment_block(const platform::Token&) override { return block; }
  platform::TokenLaunchOutcome launch_with_token(const platform::Token& token,
                                                 const platform::TokenLaunch& launch,
                                                 uint32_t flags) override;
};

// A service manager with scripted answers.
class FakeServices : public daemon::ServiceManager {
 public:
  bool installed = false;
  std::optional<IoError> start_error;
  int* starts = nullptr;

  bool is_installed() override { return installed; }
  bool is_running() override { return false; }
  IoResult<void> start() override;
  IoResult<void> stop() override { return {}; }
  std::string_view mode() override { return "fake"; }
  std::optional<std::string> status() override { return std::nullopt; }
};

// Everything a test Host points at. The daemon answers from probe number
// `up_at_probe` on (1-based; 0: never); until then a probe finds nothing
// listening, or with `silent` a listener that never answers (timed out).
struct FakeWorld {
  FakeRunner runner;
  FakeTokens tokens;
  std::vector<std::string> lines;
  int probes = 0;
  int up_at_probe = 0;
  bool silent = false;
  VirtualClock clock;
  IoResult<std::string> exe = std::string("/opt/qor/bin/qor");
  uint64_t pid = 4711;
  bool services_installed = false;
  std::optional<IoError> service_start_error;
  int service_managers_made = 0;
  int service_starts = 0;
  perch::Home home{"/h"};

  daemon::Host host();
};

// Clears every QOR_ variable for the life of the object and restores them.
class QorEnvGuard {
 public:
  QorEnvGuard();
  ~QorEnvGuard();

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The fixture of the daemon start tests: no QOR_ variable from outside, and
// a fresh fake world.
class LaunchTest : public ::testing::Test {
 protected:
  QorEnvGuard env_;
  FakeWorld world_;
};

}  // namespace qor::testutil

#endif  // QOR_LAUNCH_LAUNCH_TESTUTIL_H_
