/*
 * Runs each qor command as a child process on a detached capture thread and hands its result back
 * through a promise, so the scenario thread can stop waiting once a limit passes. ScenarioCli
 * builds the scenario's fixed argument lists, sends every command through run_cli and then its
 * observer, and reads the shell's record and link token straight from the shell folder.
 * start_in_process_daemon binds and starts the hub, then polls the seed map until it answers, and
 * install_adapter writes and registers the mock manifest. Every failure goes through fail()
 * instead of returning an error.
 */
#include "scenario/drive/runner.h"

#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <variant>

#include "client/seedmap_client.h"
#include "common/text.h"
#include "link/link_token.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/spawn.h"
#include "registry/registry.h"
#include "scenario/failure.h"
#include "store/perch.h"
#include "store/shellinfo.h"

namespace qor::scenario {
namespace {

// What a capture thread hands back: the child's result, or the error that
// kept it from starting or from being collected.
using Captured = std::variant<CommandResult, std::string>;

}  // namespace

std::string decoded(std::string_view bytes) { return lossy_utf8(bytes); }

CommandResult run_captured(Command command, std::chrono::milliseconds limit) {
  // The one-shot channel: the capture thread owns the sending end. When the
  // receiver has given up, a late value lands in the shared state unread.
  std::promise<Captured> sender;
  std::future<Captured> receiver = sender.get_future();
  try {
    // std::thread throws std::system_error when no thread can be created; that becomes the "cannot
    // start the capture thread" failure.
    std::thread([command = std::move(command), sender = std::move(sender)]() mutable {
      try {
        auto run = platform::run_captured(command.program, command.args, command.env);
        if (run.ok()) {
          sender.set_value(CommandResult{run->exit_code, std::move(run->out), std::move(run->err)});
        } else {
          sender.set_value(run.error().message);
        }
      } catch (...) {
        // Whatever kept the command from running reaches the receiver.
        sender.set_exception(std::current_exception());
      }
    }).detach();
  } catch (const std::system_error& e) {
    fail(std::string("run qor: cannot start the capture thread: ") + e.what());
  }

  // On timeout the capture thread and its child keep running; the result they deliver later is
  // stored in the shared state and never read.
  if (receiver.wait_for(limit) != std::future_status::ready) {
    fail("captured qor call must complete: timed out after " + std::to_string(limit.count()) +
         " ms");
  }
  Captured got;
  try {
    // get throws std::future_error (a broken promise) when the thread let its promise go without a
    // value. It rethrows any other exception that the thread stored with set_exception.
    got = receiver.get();
  } catch (const std::future_error&) {
    fail("captured qor call must complete: the capture thread ended without a result");
  } catch (const std::exception& e) {
    fail(std::string("run qor: ") + e.what());
  }
  // The string alternative is the platform's run error, such as a program that cannot be found. It
  // gets the "run qor: " prefix that the missing-executable test looks for.
  if (auto* error = std::get_if<std::string>(&got)) fail("run qor: " + *error);
  return std::get<CommandResult>(std::move(got));
}

CommandResult run_cli(const CliContext& ctx, std::vector<std::string> args) {
  // The child otherwise inherits the scenario's environment and working folder.
  return run_captured(
      Command{
          ctx.exe.string(), std::move(args), {{std::string(perch::kHomeVar), ctx.home.string()}}},
      kCommandLimit);
}

ScenarioCli::ScenarioCli(CliContext ctx, std::filesystem::path shell_dir, CommandObserver observer)
    : ctx_(std::move(ctx)), shell_dir_(std::move(shell_dir)), observer_(std::move(observer)) {}

CommandResult ScenarioCli::run(std::vector<std::string> args) const {
  // run_cli receives a copy of args, because the observer still needs them. The observer sees
  // every result before any check is made on it, failures included.
  CommandResult result = run_cli(ctx_, args);
  if (observer_) observer_(args, result);
  return result;
}

CommandResult ScenarioCli::drive(std::string_view kind, std::string_view payload) const {
  return run({"shell", "drive", std::string(kAlias), "--type", std::string(kind),
              std::string(payload), "--owner", std::string(kOwner)});
}

CommandResult ScenarioCli::drive_poll(std::string_view token) const {
  return run({"api", "--adapter", std::string(kAdapter), "drive-poll", std::string(kShellId),
              "--link", std::string(token)});
}

void ScenarioCli::bind_shell(std::string_view token) const {
  const CommandResult r =
      run({"api", "--adapter", std::string(kAdapter), "bind-shell", "--link", std::string(token)});
  // Any nonzero exit, or an end by a signal, fails with the decoded stderr, trailing newline
  // included: "bind-shell: BIND: no such token\n".
  if (!r.success()) fail("bind-shell: " + decoded(r.err));
}

bool ScenarioCli::is_online() const {
  const auto info = shellinfo::load(shell_dir_);
  // A missing or unreadable record, or one whose type is not "Shell", reads as offline.
  return info && info->type == "Shell" && info->has_status(shellinfo::ShellStatus::kOnline);
}

std::string ScenarioCli::link_token() const {
  auto token = shellhost::read_link_token(shell_dir_);
  if (!token) fail("a link token is parked");
  return *token;
}

std::unique_ptr<hub::HubServer> start_in_process_daemon(const perch::Home& home) {
  // bind_home binds both sockets before anything serves, and the error's text names the socket
  // that failed.
  auto bound = hub::HubServer::bind_home(home.dir);
  if (!bound.ok()) fail("in-process daemon: " + bound.error().text());
  std::unique_ptr<hub::HubServer> server = std::move(bound).value();
  server->start();
  // Returns on the first answered ping; if none of the probes is answered, the wait takes about 2
  // seconds of sleeps (400 × 5 ms) before the failure.
  for (int i = 0; i < kSeedProbes; ++i) {
    if (seedmap::daemon_is_up(home.dir)) return server;
    platform::real_clock().sleep_for(kSeedProbeGap);
  }
  fail("in-process seed daemon did not come up");
}

void install_adapter(const perch::Home& home, std::string_view name,
                     std::string_view manifest_text) {
  const std::filesystem::path source = home.dir / "srcs" / std::string(name);
  if (auto made = platform::create_dirs(source); !made.ok()) fail(made.error().message);
  if (auto written = platform::write_file(source / "manifest.toml", manifest_text); !written.ok()) {
    fail(written.error().message);
  }
  // Registration uses the fixed time kRegisteredAtMs (1000) and fails with the registry error's
  // debug text.
  auto registered = registry::register_adapter(perch::adapters_dir(home), source, kRegisteredAtMs);
  if (!registered.ok()) fail(registered.error().debug_text());
}

}  // namespace qor::scenario
