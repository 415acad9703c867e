/*
 * Runs the drive-channel scenario against a throwaway home with an in-process daemon and a mock
 * shell adapter whose spawn runs a no-op program. It checks in order: an offline drive is dropped;
 * while bound, the latest drive write replaces earlier ones and is served once without spooling;
 * no slot file appears on disk; and a link break plus relink rotates the token and leaves no stale
 * frame. Each step relies on the state the previous one leaves, and each failed check is reported
 * through fail.
 */
#include "scenario/drive/drive_channel.h"

#include <charconv>
#include <system_error>

#include "common/text.h"
#include "link/break_link.h"
#include "link/pidfile.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "registry/registry.h"
#include "scenario/drive/runner.h"
#include "scenario/failure.h"
#include "store/info.h"
#include "store/nodeid.h"
#include "store/perch.h"
#include "store/spool.h"

namespace qor::scenario {
namespace {

// Must match the types listed in mock_manifest_text's [shell.drive] table, or the drives would not
// reach the shell.
constexpr std::string_view kDriveType = "stick";

void require_success(const CommandResult& r, const std::string& text) {
  if (!r.success()) fail(text);
}

}  // namespace

// The spawn line is a TOML literal string, so backslashes in the program path are not read as
// escapes.
std::string mock_manifest_text() {
  return "[adapter]\n"
         "name = \"mock-shell\"\n"
         "kind = \"shell\"\n"
         "version = \"1\"\n"
         "min_qor_core_version = \"0\"\n"
         "\n"
         "[shell]\n"
         "spawn = '" +
         std::string(kNoopProgram) +
         " {link_token} {id}'\n"
         "\n"
         "[shell.drive]\n"
         "types = [\"stick\"]\n";
}

bool names_a_drive(std::string_view name) {
  // Only the ASCII letters lower-case to the letters of "drive" (U+0130
  // lower-cases to "i" and a combining dot, which never precedes "v"), so
  // folding ASCII answers as the full Unicode lower-case mapping would.
  std::string lower = decoded(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Matches anywhere in the name, so "Drive-Slot" counts just as "drive" does.
  return lower.find("drive") != std::string::npos;
}

// Fails when any entry in the shell folder has a name containing "drive" in any case. An error
// while opening the listing fails too, but an error part-way through only ends the check.
void check_slot_is_memory_only(const std::filesystem::path& shell_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(shell_dir, ec);
  if (ec) fail("list " + shell_dir.string() + ": " + ec.message());
  for (const std::filesystem::directory_iterator end; it != end;) {
    if (names_a_drive(it->path().filename().string())) {
      fail("the drive slot is held in memory, not a perch file");
    }
    it.increment(ec);
    if (ec) break;  // the listing cannot go on
  }
}

// The kill result is ignored, so the caller is never stopped by a daemon that has already exited.
void end_daemon_process(uint32_t pid) { (void)platform::kill_process(pid); }

std::optional<uint32_t> daemon_pid_in(const std::filesystem::path& home) {
  return link::read_pid_file(home / perch::kDaemonPidFile);
}

void run_drive_channel(const DriveChannelSetup& setup) {
  // Set-up. The home folder is declared first so that it is released last,
  // on a pass and while a failure leaves the scenario alike.
  auto made = platform::TempDir::create("qor-drive-channel-");
  if (!made.ok()) fail(made.error().message);
  const platform::TempDir home = std::move(made.value());
  // Must precede home_dir(), which resolves the home from this variable.
  platform::set_env(std::string(perch::kHomeVar), home.path().string());
  // The scenario's home, resolved once here and passed down.
  const perch::Home perch_home = perch::home_dir();
  const std::unique_ptr<hub::HubServer> daemon = start_in_process_daemon(perch_home);
  const CliContext ctx{setup.qor_exe, home.path()};
  // Installed before spawn, which looks up kAdapter in the registry.
  install_adapter(perch_home, kAdapter, mock_manifest_text());

  const auto owl_dir = perch::owl_dir(perch_home, kOwner);
  if (!owl_dir) fail("no owl folder for " + std::string(kOwner));
  if (auto r = platform::create_dirs(*owl_dir); !r.ok()) fail(r.error().message);
  const info::InfoJson owl(std::string(kOwner), "0", static_cast<uint32_t>(platform::current_pid()),
                           "sid", "live_agent");
  if (auto r = info::write_info(*owl_dir, owl); !r.ok()) fail(r.error().message);
  // A node identity is made before spawn.
  if (auto key = nodeid::load_or_create(perch_home); !key.ok()) {
    fail("node identity: " + key.error().debug_text());
  }
  const auto shell_dir = perch::shell_dir(perch::owlery_dir(perch_home), kOwner, kShellId);
  if (!shell_dir) fail("no shell folder for " + std::string(kShellId));
  const ScenarioCli cli(ctx, *shell_dir, setup.on_command);

  // Spawn and the offline drive.
  const CommandResult spawned = cli.run({"shell", "spawn", std::string(kAdapter), "--alias",
                                         std::string(kAlias), "--owner", std::string(kOwner)});
  if (!spawned.success()) fail("spawn: " + decoded(spawned.err));
  // The no-op program never binds, so the shell must still be offline right after spawn.
  if (cli.is_online()) fail("the noop binary never binds \u2014 perch starts offline");
  const std::string first_token = cli.link_token();

  const CommandResult offline = cli.drive(kDriveType, "x=0.1");
  require_success(offline, "an offline drive is a defined drop (exit 0)");
  if (decoded(offline.err).find("DRIVE_DROPPED") == std::string::npos) {
    fail("offline drive diagnoses a drop: " + decoded(offline.err));
  }
  // A poll straight after the offline drive shows the drop filled no slot.
  if (const CommandResult poll = cli.drive_poll(first_token); !poll.out.empty()) {
    fail("an offline drive populated no slot: " + decoded(poll.out));
  }

  // Bind, supersede, drain once.
  cli.bind_shell(first_token);
  if (!cli.is_online()) fail("assertion failed: is_online()");
  require_success(cli.drive(kDriveType, "x=0.1"),
                  "assertion failed: drive(\"stick\", \"x=0.1\").status.success()");
  require_success(cli.drive(kDriveType, "x=0.9"),
                  "assertion failed: drive(\"stick\", \"x=0.9\").status.success()");
  const std::string served = decoded(cli.drive_poll(first_token).out);
  if (served.find("type=\"drive\"") == std::string::npos) {
    fail("served the drive frame: " + served);
  }
  // 0.9 present and 0.1 absent shows the second write replaced the first in a single slot.
  if (served.find("x=0.9") == std::string::npos || served.find("x=0.1") != std::string::npos) {
    fail("the latest write superseded the earlier one: " + served);
  }
  if (!cli.drive_poll(first_token).out.empty()) fail("the frame was drained exactly once");
  // The drive path must leave nothing pending in the shell's spool.
  auto pending = spool::count_pending(*shell_dir);
  if (!pending.ok()) fail(pending.error().text());
  if (*pending != 0) {
    fail("the drive write path makes zero spool call: left: " + std::to_string(*pending) +
         ", right: 0");
  }

  // Memory-only slot.
  require_success(cli.drive(kDriveType, "x=0.4"),
                  "assertion failed: drive(\"stick\", \"x=0.4\").status.success()");
  // Checked after a drive, so a file-backed slot would exist here.
  check_slot_is_memory_only(*shell_dir);
  // Leaves a frame in the slot, so the empty poll after relink shows the break cleared it.
  require_success(cli.drive(kDriveType, "x=0.7"),
                  "assertion failed: drive(\"stick\", \"x=0.7\").status.success()");

  // Link break and relink.
  {
    // break_link needs the adapter's shell table, read from the registry as the CLI would.
    auto resolved = registry::resolve_adapter(perch::adapters_dir(perch_home), kAdapter);
    if (!resolved.ok()) fail(resolved.error().debug_text());
    if (!resolved->manifest.shell) fail("the mock-shell manifest has no shell table");
    auto broken = shellhost::break_link(perch_home, std::string(kOwner), std::string(kShellId),
                                        resolved->manifest.shell);
    if (!broken.ok()) fail("link break flips offline + clears the drive slot: " + broken.error());
  }
  if (cli.is_online()) fail("the link break flipped the perch offline");
  const CommandResult relinked =
      cli.run({"shell", "relink", std::string(kAlias), "--owner", std::string(kOwner)});
  if (!relinked.success()) fail("relink mints a fresh token: " + decoded(relinked.err));
  const std::string second_token = cli.link_token();
  if (second_token == first_token) {
    // Tokens are secrets: the failure says that they matched, not what they are.
    fail("relink rotates the link token: left and right are the same token of " +
         std::to_string(second_token.size()) + " bytes");
  }
  // Bound with the new token, then polled, so a stale frame would appear here if one had survived.
  cli.bind_shell(second_token);
  if (!cli.drive_poll(second_token).out.empty()) {
    fail("no stale frame survives the link break + relink (no-replay-across-relink)");
  }

  // Clean-up after a pass: end the daemon that a command may have started.
  if (const auto pid = daemon_pid_in(home.path())) setup.end_process(*pid);
}

}  // namespace qor::scenario
