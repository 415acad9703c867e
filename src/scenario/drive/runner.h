// The helpers with which the drive-channel scenario drives the system: the
// qor executable from outside (a child process per command, output
// captured, 60 seconds each), the shell folder through the store and the
// shell host, the seed map and drive hub served inside this process, and the
// mock adapter's installation.
//
// Every broken expectation here fails the scenario at once (fail() in
// failure.h); nothing returns an error value and nothing retries except the
// seed probe. Everything runs on the scenario's thread, in the home folder
// that the scenario resolved at its start.
#ifndef QOR_SCENARIO_DRIVE_RUNNER_H_
#define QOR_SCENARIO_DRIVE_RUNNER_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/hub_server.h"
#include "store/perch.h"

namespace qor::scenario {

inline constexpr std::string_view kOwner = "ferrin";
inline constexpr std::string_view kAlias = "Lookout";
inline constexpr std::string_view kAdapter = "mock-shell";
inline constexpr std::string_view kShellId = "mock-shell-0";
inline constexpr uint64_t kRegisteredAtMs = 1000;
inline constexpr std::chrono::milliseconds kCommandLimit = std::chrono::seconds(60);
inline constexpr int kSeedProbes = 400;
inline constexpr std::chrono::milliseconds kSeedProbeGap{5};

// A child's end: its exit code (none when a signal ended it) and both outputs
// as the complete bytes it wrote.
struct CommandResult {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0; }
};

// A prepared command: the program and its arguments, each passed as one
// argument (no shell sees them), and the variables set in its environment
// over the ones it inherits.
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env = {};
};

// What every command of the scenario needs: the qor executable's path, fixed
// when the scenario is built, and the scenario's home folder.
struct CliContext {
  std::filesystem::path exe;
  std::filesystem::path home;
};

// Bytes as text: UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decoded(std::string_view bytes);

// Runs `command` on a capture thread of its own (stdin empty, both outputs
// captured) and waits at most `limit` for its result. Fails with "captured
// qor call must complete: <reason>" when nothing arrives in time or the
// thread ends without a result (the child is not killed then, but at
// platform::kToolRunWithin, the bound of every captured run; its late result
// is dropped), and with "run qor: <error>" when the command cannot be started
// or outlives that bound.
// The exit status is not judged.
CommandResult run_captured(Command command, std::chrono::milliseconds limit);

// The qor executable with `args`, QOR_HOME set to the context's home in the
// child's environment, 60 seconds.
CommandResult run_cli(const CliContext& ctx, std::vector<std::string> args);

// Sees each command of the scenario, its arguments and its result, right
// after it ran; for tests that look closer than the scenario's checks.
using CommandObserver =
    std::function<void(const std::vector<std::string>& args, const CommandResult& result)>;

// The scenario's commands and probes, bound to its context and shell folder.
class ScenarioCli {
 public:
  ScenarioCli(CliContext ctx, std::filesystem::path shell_dir, CommandObserver observer = {});

  // run_cli with this context.
  CommandResult run(std::vector<std::string> args) const;

  // "shell" "drive" "Lookout" "--type" KIND PAYLOAD "--owner" "ferrin"; unchecked.
  CommandResult drive(std::string_view kind, std::string_view payload) const;
  // "api" "--adapter" "mock-shell" "drive-poll" "mock-shell-0" "--link" TOKEN; unchecked.
  CommandResult drive_poll(std::string_view token) const;
  // "api" "--adapter" "mock-shell" "bind-shell" "--link" TOKEN; fails with
  // "bind-shell: <stderr>" unless it exits with success.
  void bind_shell(std::string_view token) const;

  // Whether the shell record reads and its status is exactly online.
  bool is_online() const;
  // The shell's link token; fails with "a link token is parked" when none.
  std::string link_token() const;

  const std::filesystem::path& shell_dir() const { return shell_dir_; }

 private:
  CliContext ctx_;
  std::filesystem::path shell_dir_;
  CommandObserver observer_;
};

// Serves a fresh seed map and a fresh drive hub on the home folder's socket
// names (hub/hub_server.h) and waits until the seed socket answers a ping:
// up to 400 probes, 5 ms apart. Fails with "in-process daemon: cannot serve
// the drive socket: <the bind error>" (or the seed socket) when a socket
// cannot be bound, and with "in-process seed daemon did not come up" when
// the probes go unanswered. Both services run until the server goes.
std::unique_ptr<hub::HubServer> start_in_process_daemon(const perch::Home& home);

// Writes `manifest_text` to <home>/srcs/<name>/manifest.toml and registers
// that folder with the adapter registry of `home` at time 1000. Fails with
// the I/O error or the registry error's debug text.
void install_adapter(const perch::Home& home, std::string_view name,
                     std::string_view manifest_text);

}  // namespace qor::scenario

#endif  // QOR_SCENARIO_DRIVE_RUNNER_H_
