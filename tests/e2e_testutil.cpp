/*
 * Implements the end-to-end helpers by driving the built qor executable. They run qor with
 * captured output and prepare a home with owner records and registered adapters. They bind the
 * Lookout shell through qor's own spawn and bind commands. They also start and stop a detached
 * daemon, found through daemon.pid and the seed map's socket. Failures are reported to gtest where
 * they happen; start_daemon instead returns an error.
 */
#include "e2e_testutil.h"

#include <gtest/gtest.h>

#include <chrono>

#include "client/seedmap_client.h"
#include "platform/file.h"
#include "platform/noop.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "registry/registry.h"
#include "store/info.h"
#include "store/perch.h"
#include "testutil/files.h"
#include "testutil/mock_manifest.h"
#include "testutil/wait.h"
#include "wire/endpoint.h"

namespace qor::e2e {

QorRun run_qor(const std::vector<std::string>& args) {
  IoResult<platform::CapturedRun> r = platform::run_captured(QOR_EXE, args);
  if (!r.ok()) {
    ADD_FAILURE() << "qor did not start: " << r.error().message;
    return {};
  }
  // An exit without a code (a signal) gives -1, the same value as QorRun's default.
  return QorRun{r->exit_code.value_or(-1), r->out, r->err};
}

// Example: "a\nb" gives 2, "a\n" gives 1 and "" gives 0.
size_t line_count(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

Home::Home(const std::string& owner) { add_owner(owner); }

void Home::add_owner(const std::string& owner) {
  const fs::path owl = *perch::owl_dir(perch_home(), owner);
  // As the system makes an owner's folders, with its access.
  IoResult<void> made = platform::create_dirs(owl);
  // In a void helper, ASSERT returns from this helper only; the calling test goes on.
  ASSERT_TRUE(made.ok()) << made.error().message;
  IoResult<void> w = info::write_info(owl, info::InfoJson(owner, "0", 1, "sid", "live_agent"));
  EXPECT_TRUE(w.ok()) << w.error().message;
}

void Home::install_adapter(const std::string& name, const std::string& manifest_text) {
  const fs::path src = path() / "srcs" / name;
  fs::create_directories(src);
  testutil::write_file(src / "manifest.toml", manifest_text);
  auto r = registry::register_adapter(perch::adapters_dir(perch_home()), src, 1000);
  ASSERT_TRUE(r.ok()) << r.error().debug_text();
}

fs::path Home::shell_dir(const std::string& owner, const std::string& id) const {
  return *perch::shell_dir(perch::owlery_dir(perch_home()), owner, id);
}

bool eventually(const std::function<bool()>& cond) {
  return testutil::eventually(cond, std::chrono::seconds(5), std::chrono::milliseconds(25));
}

// The steps run in order, each needing the one before. A failed step returns nothing after EXPECT
// has reported it, since ASSERT cannot return a value.
std::optional<std::string> Home::bind_lookout() {
  install_adapter("mock-shell",
                  testutil::shell_manifest(
                      "mock-shell", std::string(platform::kNoopCommand) + " {link_token} {id}"));
  QorRun spawned =
      run_qor({"shell", "spawn", "mock-shell", "--alias", "Lookout", "--owner", "ferrin"});
  EXPECT_EQ(spawned.status, 0) << spawned.err;
  if (spawned.status != 0) return std::nullopt;
  // The token comes from the shell's folder, under the id this spawn is expected to get.
  std::string token = testutil::read_file(shell_dir("ferrin", "mock-shell-0") / "link.token");
  QorRun bound = run_qor({"api", "--adapter", "mock-shell", "bind-shell", "--link", token});
  EXPECT_EQ(bound.status, 0) << bound.err;
  if (bound.status != 0) return std::nullopt;
  return token;
}

std::optional<uint32_t> daemon_pid(const Home& home) {
  // Silent when there is none: a test that never started the daemon asks too.
  IoResult<std::string> text =
      platform::read_file(home.path() / "daemon.pid", testutil::kMaxFileBytes);
  if (!text.ok() || text->empty()) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(*text));
}

const std::vector<std::string> DaemonRun::kLookoutDrive = {"shell", "drive", "Lookout", "--type",
                                                           "stick", "x=0.9", "--owner", "ferrin"};

void DaemonRun::expect_lookout_drive_polled(const std::string& token) {
  QorRun poll =
      run_qor({"api", "--adapter", "mock-shell", "drive-poll", "mock-shell-0", "--link", token});
  EXPECT_EQ(poll.status, 0) << poll.err;
  EXPECT_EQ(poll.out, "<EVENT type=\"drive\" kind=\"stick\">x=0.9</EVENT>");
  // Also checks that the link token is not echoed on stderr.
  EXPECT_EQ(poll.err.find(token), std::string::npos);
}

void stop_daemon(const Home& home) {
  // The pid is read before the stop, so the wait below can follow the process. Without a pid file
  // the stop is still sent, but nothing is waited on.
  const std::optional<uint32_t> pid = daemon_pid(home);
  if (!seedmap::daemon_is_up(home.path())) return;
  IoResult<void> stopped = seedmap::send_stop(transport::seed_socket_name(home.path()));
  EXPECT_TRUE(stopped.ok()) << stopped.error().message;
  if (pid) {
    EXPECT_TRUE(eventually([&] { return !platform::process_alive(*pid); }));
  }
}

IoResult<uint32_t> start_daemon(const Home& home) {
  platform::DetachedSpawn req;
  req.program = QOR_EXE;
  req.args = {"daemon", "run", "--detached"};
  IoResult<uint32_t> pid = platform::spawn_detached(req);
  // A spawn error is returned as it is; a daemon that started but never answered within the
  // polling window gives timed out.
  if (pid.ok() && !eventually([&] { return seedmap::daemon_is_up(home.path()); })) {
    return err(IoError(IoKind::kTimedOut, "the daemon did not come up"));
  }
  return pid;
}

}  // namespace qor::e2e
