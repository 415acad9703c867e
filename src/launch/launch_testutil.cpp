/*
 * Test fakes for the launch code. FakeRunner and FakeTokens record every request and answer from
 * programmed callbacks or queues, falling back to fixed defaults. FakeWorld::host() builds a Host
 * whose callbacks capture the world by pointer, so they read its settings and update its counters
 * and lines, and the Host must not outlive its world. QorEnvGuard clears the QOR_ environment
 * variables for a test's duration and restores them afterwards.
 */
#include "launch/launch_testutil.h"

#include <memory>

#include "platform/env.h"

namespace qor::testutil {

IoResult<platform::CapturedRun> FakeRunner::run_tool(const std::string& program,
                                                     const std::vector<std::string>& args) {
  RunnerCall call;
  call.program = program;
  call.args = args;
  calls.push_back(call);
  // The call is recorded before it is answered. Without on_tool, every tool is reported missing
  // with kNotFound, which is what makes the WMI and schtasks rungs fail in tests that program no
  // tools.
  if (on_tool) return on_tool(call);
  return err(IoError(IoKind::kNotFound, "run " + program + ": No such file or directory"));
}

IoResult<uint32_t> FakeRunner::create_process(const std::string& command_line,
                                              const std::string& program,
                                              const std::vector<std::string>& args,
                                              uint32_t flags) {
  // The leading true marks a process creation, so that asked() and tests can tell it from a tool
  // run.
  RunnerCall call{true, program, args, command_line, flags};
  calls.push_back(call);
  if (on_create) return on_create(call);
  return err(IoError(IoKind::kOther, "create refused"));
}

platform::CapturedRun exited(int code, std::string out, std::string err) {
  platform::CapturedRun run;
  run.exit_code = code;
  run.out = std::move(out);
  run.err = std::move(err);
  return run;
}

platform::Token fake_token(uint32_t id) {
#ifdef _WIN32
  // On Windows the id is kept behind the token's handle as a shared uint32_t. fake_token_id reads
  // it back, giving 0 for a null handle.
  return platform::Token(std::static_pointer_cast<void>(std::make_shared<uint32_t>(id)));
#else
  return platform::Token{id, id, {id}};
#endif
}

uint32_t fake_token_id(const platform::Token& token) {
#ifdef _WIN32
  return token.handle() != nullptr ? *static_cast<const uint32_t*>(token.handle()) : 0;
#else
  return token.uid;
#endif
}

IoResult<std::optional<platform::Token>> FakeTokens::shell_token() {
  ++shell_token_calls;
  return token;
}

platform::TokenLaunchOutcome FakeTokens::launch_with_token(const platform::Token& t,
                                                           const platform::TokenLaunch& launch,
                                                           uint32_t flags) {
  launches.push_back({t, launch, flags});
  // Queued outcomes are used first in, first out. Once the queue is empty, every launch reports
  // pid 4242.
  if (launch_outcomes.empty()) return {4242u, 0};
  platform::TokenLaunchOutcome o = std::move(launch_outcomes.front());
  launch_outcomes.pop_front();
  return o;
}

IoResult<void> FakeServices::start() {
  // starts is a pointer to a counter the world owns, so counts survive the short-lived
  // FakeServices.
  if (starts != nullptr) ++*starts;
  if (start_error) return err(*start_error);
  return {};
}

daemon::Host FakeWorld::host() {
  daemon::Host h;
  h.home = home;
  h.runner = &runner;
  h.tokens = &tokens;
  h.diag = [this](const std::string& line) { lines.push_back(line); };
  h.probe_daemon = [this]() -> IoResult<void> {
    ++probes;
    // With up_at_probe = 3, probes 1 and 2 fail and every later probe succeeds. With up_at_probe =
    // 0 the daemon never answers, and silent picks a timeout over not found.
    if (up_at_probe != 0 && probes >= up_at_probe) return {};
    if (silent)
      return err(IoError(IoKind::kTimedOut, "no answer on the socket s.sock within 10 s"));
    return err(IoError(IoKind::kNotFound, "nothing listens on s.sock"));
  };
  h.clock = &clock;
  h.current_exe = [this] { return exe; };
  h.current_pid = [this] { return pid; };
  // Each call makes a fresh FakeServices that copies the world's settings at that moment and
  // shares its start counter.
  h.service_manager = [this]() -> std::unique_ptr<daemon::ServiceManager> {
    ++service_managers_made;
    auto s = std::make_unique<FakeServices>();
    s->installed = services_installed;
    s->start_error = service_start_error;
    s->starts = &service_starts;
    return s;
  };
  return h;
}

QorEnvGuard::QorEnvGuard() {
  for (auto& [name, value] : platform::env_vars()) {
    // The QOR_ variables are all saved first and only then unset.
    if (name.rfind("QOR_", 0) == 0) saved_.emplace_back(name, value);
  }
  for (auto& [name, value] : saved_) platform::unset_env(name);
}

QorEnvGuard::~QorEnvGuard() {
  // This removes any QOR_ variable the test set, including ones absent at construction, before the
  // saved values are restored.
  for (auto& [name, value] : platform::env_vars()) {
    if (name.rfind("QOR_", 0) == 0) platform::unset_env(name);
  }
  for (auto& [name, value] : saved_) platform::set_env(name, value);
}

}  // namespace qor::testutil
