#include "qor/cmd_shell.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "hub/drivehub.h"
#include "launch/daemon.h"
#include "link/shellhost.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "qor/exit_codes.h"
#include "qor/link_token.h"
#include "qor/names.h"
#include "qor/shell_lookup.h"
#include "qor/shell_process.h"
#include "qor/spawn_template.h"
#include "store/eventline.h"
#include "store/perch.h"
#include "store/shellinfo.h"
#include "wire/endpoint.h"

namespace qor::cli {
namespace {

namespace fs = std::filesystem;

constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";
// In the owl's folder while one of its spawns runs.
constexpr char kSpawnLock[] = "spawn.lock";
// More shells of one adapter than any owner runs; the claim gives up there.
constexpr int kMaxShellNumber = 100000;

// Claims the lowest free id "<adapter>-<n>" by creating its folder: the
// creation either makes a new folder or finds one there, so two spawns can
// never claim the same id. Returns the id, or the error that stopped it.
IoResult<std::string> claim_shell_id(const fs::path& shells, std::string_view adapter) {
  for (int n = 0; n < kMaxShellNumber; ++n) {
    std::string id = std::string(adapter) + "-" + std::to_string(n);
    std::error_code ec;
    const bool created = fs::create_directory(shells / id, ec);
    if (ec) {
      return err(IoError(IoError::kind_of_errno(ec.value()),
                         "create " + (shells / id).string() + ": " + ec.message()));
    }
    if (created) return id;
  }
  return err(IoError(IoKind::kOther, "no free shell id below " + std::to_string(kMaxShellNumber)));
}

// Nothing when `alias` is free among the owner's shells; else the reason.
// An alias equal to a shell's id could never name its own shell.
std::optional<std::string> alias_taken(const fs::path& owlery, std::string_view owner,
                                       std::string_view alias) {
  for (const shellinfo::ShellEntry& e : shellinfo::list_shells(owlery, owner)) {
    if (e.id == alias) {
      return "owner " + debug_quote(owner) + " has a shell with id " + debug_quote(alias);
    }
    if (e.info.alias && *e.info.alias == alias) {
      return "owner " + debug_quote(owner) + " already has a shell with alias " +
             debug_quote(alias);
    }
  }
  return std::nullopt;
}

// The folders from `dir` upwards that do not exist yet, deepest first.
std::vector<fs::path> missing_folders(fs::path dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  while (!dir.empty() && !fs::exists(dir, ec) && !ec) {
    out.push_back(dir);
    dir = dir.parent_path();
  }
  return out;
}

// Writes a drive frame into the hub. When no hub answers, makes sure a
// daemon runs and tries once more. Prints the diagnostic of a failure.
bool deliver_frame(const std::string& owner, const std::string& shell_id, const std::string& token,
                   const std::string& frame, Console& console) {
  IoResult<void> sent =
      drivehub::send_drive_write(transport::drive_socket_name(), owner, shell_id, token, frame);
  if (sent.ok()) return true;
  IoResult<void> up = daemon::ensure_daemon();
  if (!up.ok()) {
    console.diag("DAEMON_START_FAILED",
                 "no drive hub answered (" + sent.error().message +
                     ") and the daemon did not start: " + up.error().message);
    return false;
  }
  sent = drivehub::send_drive_write(transport::drive_socket_name(), owner, shell_id, token, frame);
  if (!sent.ok()) {
    console.diag("DRIVE_FAILED", "the drive hub did not take the frame: " + sent.error().message);
    return false;
  }
  return true;
}

// Starts the shell's program from the template `words` and keeps its pid.
// The diagnostic names the program by its template word, never by the
// filled one, which may hold the token.
bool start_program(const std::vector<std::string>& words, const std::string& token,
                   const std::string& id, const fs::path& dir, std::string_view adapter,
                   std::string& why) {
  IoResult<uint32_t> pid = start_shell_program(fill_template(words, token, id), dir);
  if (pid.ok()) return true;
  why = "shell program " + debug_quote(words[0]) + " of adapter " + debug_quote(adapter) +
        " did not start: " + pid.error().message;
  return false;
}

}  // namespace

int shell_spawn(const Invocation& inv, Console& console) {
  for (const auto& [what, name] : {std::pair{"owner", std::string_view(inv.owner)},
                                   std::pair{"alias", std::string_view(inv.alias)},
                                   std::pair{"adapter", std::string_view(inv.adapter)}}) {
    if (auto why = refuse_name(what, name)) {
      console.diag("INVALID_NAME", *why);
      return kExitFailed;
    }
  }
  if (!owner_known(inv.owner)) {
    console.diag("UNKNOWN_OWNER", "no owl " + debug_quote(inv.owner) + " in the owlery");
    return kExitFailed;
  }
  std::optional<manifest::Shell> table = load_shell_table(inv.adapter, console);
  if (!table) return kExitFailed;
  const std::vector<std::string> words = split_template(table->spawn);
  if (words.empty()) {
    console.diag("SPAWN_FAILED",
                 "adapter " + debug_quote(inv.adapter) + " has an empty spawn template");
    return kExitFailed;
  }
  if (auto why = refuse_id_like_alias(inv.alias)) {
    console.diag("ALIAS_TAKEN", *why);
    return kExitFailed;
  }
  Result<std::string, std::string> token = new_link_token();
  if (!token.ok()) {
    console.diag("SPAWN_FAILED", token.error());
    return kExitFailed;
  }

  // One spawn per owner at a time, so that no other spawn takes the alias
  // between the check and the record that claims it.
  IoResult<platform::FileLock> lock =
      platform::FileLock::acquire(*perch::owl_dir(inv.owner) / kSpawnLock);
  if (!lock.ok()) {
    console.diag("STORE_FAILED", lock.error().message);
    return kExitFailed;
  }
  const fs::path owlery = perch::owlery_dir();
  if (auto why = alias_taken(owlery, inv.owner, inv.alias)) {
    console.diag("ALIAS_TAKEN", *why);
    return kExitFailed;
  }
  // A failed spawn changes nothing on disk: it removes its shell folder and
  // the folders it made to hold it (empty ones only; the lock keeps other
  // spawns of this owner out of them meanwhile).
  const fs::path shells = *perch::shells_dir(owlery, inv.owner);
  const std::vector<fs::path> made = missing_folders(shells);
  std::optional<fs::path> claimed;
  auto fail = [&](std::string_view tag, const std::string& reason) {
    std::error_code ignored;
    if (claimed) fs::remove_all(*claimed, ignored);
    for (const fs::path& folder : made) fs::remove(folder, ignored);
    console.diag(tag, reason);
    return kExitFailed;
  };
  if (IoResult<void> w = platform::create_dirs(shells); !w.ok()) {
    return fail("STORE_FAILED", w.error().message);
  }
  IoResult<std::string> id = claim_shell_id(shells, inv.adapter);
  if (!id.ok()) return fail("STORE_FAILED", id.error().message);
  const fs::path dir = shells / *id;
  claimed = dir;
  if (IoResult<void> w = write_link_token(dir, *token); !w.ok()) {
    return fail("STORE_FAILED", w.error().message);
  }
  shellinfo::ShellInfo info;
  info.type = "Shell";
  info.owner = inv.owner;
  info.adapter_name = inv.adapter;
  info.status = kOffline;
  info.alias = inv.alias;
  if (IoResult<void> w = shellinfo::save(dir, info); !w.ok()) {
    return fail("STORE_FAILED", w.error().message);
  }
  if (std::string why; !start_program(words, *token, *id, dir, inv.adapter, why)) {
    return fail("SPAWN_FAILED", why);
  }
  console.out(*id + "\n");
  return kExitOk;
}

int shell_drive(const Invocation& inv, Console& console) {
  std::optional<OwnedShell> shell = find_owned_shell(inv.owner, inv.key, console);
  if (!shell) return kExitFailed;
  std::optional<manifest::Shell> table = load_shell_table(shell->info.adapter_name, console);
  if (!table) return kExitFailed;
  const std::vector<std::string>& types = table->drive.types;
  if (std::find(types.begin(), types.end(), inv.type) == types.end()) {
    console.diag("UNKNOWN_DRIVE_TYPE", "adapter " + debug_quote(shell->info.adapter_name) +
                                           " declares no drive type " + debug_quote(inv.type));
    return kExitFailed;
  }
  if (shell->info.status != kOnline) {
    console.diag("DRIVE_DROPPED",
                 "shell " + debug_quote(shell->id) + " is not online; nothing was sent");
    return kExitOk;
  }
  std::optional<std::string> token = shellhost::read_link_token(shell->dir);
  if (!token) {
    console.diag("DRIVE_DROPPED",
                 "shell " + debug_quote(shell->id) + " holds no link token; nothing was sent");
    return kExitOk;
  }
  const std::string frame = eventline::format_event("drive", {{"kind", inv.type}}, inv.payload);
  return deliver_frame(inv.owner, shell->id, *token, frame, console) ? kExitOk : kExitFailed;
}

int shell_relink(const Invocation& inv, Console& console) {
  std::optional<OwnedShell> shell = find_owned_shell(inv.owner, inv.key, console);
  if (!shell) return kExitFailed;
  std::optional<manifest::Shell> table = load_shell_table(shell->info.adapter_name, console);
  if (!table) return kExitFailed;
  const std::vector<std::string> words = split_template(table->spawn);
  if (words.empty()) {
    console.diag("SPAWN_FAILED", "adapter " + debug_quote(shell->info.adapter_name) +
                                     " has an empty spawn template");
    return kExitFailed;
  }
  const std::optional<std::string> old_token = shellhost::read_link_token(shell->dir);
  Result<std::string, std::string> token = new_link_token();
  while (token.ok() && old_token && same_token(*token, *old_token)) token = new_link_token();
  if (!token.ok()) {
    console.diag("RELINK_FAILED", token.error());
    return kExitFailed;
  }

  // Offline first, so that drives are dropped while the link is renewed;
  // the new program binds with the new token.
  shellinfo::ShellInfo info = shell->info;
  info.status = kOffline;
  if (IoResult<void> w = shellinfo::save(shell->dir, info); !w.ok()) {
    console.diag("STORE_FAILED", w.error().message);
    return kExitFailed;
  }
  end_shell_program(shell->dir);
  if (IoResult<void> w = write_link_token(shell->dir, *token); !w.ok()) {
    console.diag("STORE_FAILED", w.error().message);
    return kExitFailed;
  }
  // A frame written under the old token could never be served again; clear
  // it anyway, as a link break does. No hub means no slot to clear.
  (void)drivehub::send_drive_clear(transport::drive_socket_name(), inv.owner, shell->id);
  std::string why;
  if (!start_program(words, *token, shell->id, shell->dir, shell->info.adapter_name, why)) {
    console.diag("SPAWN_FAILED", why);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace qor::cli
