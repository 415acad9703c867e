#include "link/drive.h"

#include <algorithm>
#include <vector>

#include "client/drivehub_client.h"
#include "common/text.h"
#include "launch/daemon.h"
#include "link/link_token.h"
#include "link/names.h"
#include "link/shell_lookup.h"
#include "store/eventline.h"
#include "wire/endpoint.h"

namespace qor::link {
namespace {

// Whether a daemon started now could take the frame that `e` kept from the
// hub: as when no hub listens, also when the hub closed the connection
// without reading the frame whole (it did not take it). Not when the frame
// was sent (it may still arrive; a second would be a duplicate), nor when a
// listener holds the socket and took nothing in time (a stopped or hung
// daemon: a new one could not bind) or belongs to another user, nor when a
// hub refused it.
bool worth_starting_daemon(const transport::OneWayError& e) {
  return !e.sent && !e.refused && e.kind != IoKind::kTimedOut &&
         e.kind != IoKind::kPermissionDenied;
}

LinkError drive_failure(const transport::OneWayError& e) {
  // The hub refuses a frame for one reason only: its slots had no room.
  if (e.refused) {
    return LinkError{ErrorKind::kDriveFailed,
                     "the drive hub did not take the frame: it had no "
                     "room for it"};
  }
  if (e.sent) {
    return LinkError{ErrorKind::kDriveUnconfirmed, "the drive hub did not confirm the frame (" +
                                                       e.message + "); it may still arrive"};
  }
  return LinkError{ErrorKind::kDriveFailed, "the drive hub did not take the frame: " + e.message};
}

// Writes a drive frame into the hub. When no hub took it (none listens, or
// it closed the connection unread), makes sure a daemon runs and tries once
// more.
LinkResult<void> deliver_frame(const perch::Home& home, const std::string& owner,
                               const std::string& shell_id, const std::string& token,
                               const std::string& frame) {
  const std::string socket = transport::drive_socket_name(home.dir);
  transport::OneWayResult sent = drivehub::send_drive_write(socket, owner, shell_id, token, frame);
  if (sent.ok()) return {};
  if (!worth_starting_daemon(sent.error())) return err(drive_failure(sent.error()));
  daemon::StartResult up = daemon::ensure_daemon(daemon::system_host(home));
  if (!up.ok() && up.error().held) {
    // A daemon runs and did not answer in time: no start failed, the hub
    // of a busy or hung daemon did not take the frame.
    return err(LinkError{ErrorKind::kDriveFailed,
                         drive_failure(sent.error()).reason + "; " + up.error().message});
  }
  if (!up.ok()) {
    return err(LinkError{ErrorKind::kDaemonStartFailed,
                         "no drive hub answered (" + sent.error().message +
                             ") and the daemon did not start: " + up.error().message});
  }
  sent = drivehub::send_drive_write(socket, owner, shell_id, token, frame);
  if (!sent.ok()) return err(drive_failure(sent.error()));
  return {};
}

}  // namespace

LinkResult<DriveOutcome> drive_shell(const perch::Home& home, std::string_view owner,
                                     std::string_view key, std::string_view type,
                                     std::string_view payload) {
  LinkResult<OwnedShell> shell = find_owned_shell(home, owner, key);
  if (!shell.ok()) return err(std::move(shell).error());
  LinkResult<manifest::Shell> table = load_shell_table(home, shell->info.adapter_name);
  if (!table.ok()) return err(std::move(table).error());
  const std::vector<std::string>& types = table->drive.types;
  if (std::find(types.begin(), types.end(), type) == types.end()) {
    return err(LinkError{ErrorKind::kUnknownDriveType,
                         "adapter " + debug_quote(shell->info.adapter_name) +
                             " declares no drive type " + debug_quote(type)});
  }
  if (!shell->info.has_status(shellinfo::ShellStatus::kOnline)) {
    return DriveOutcome{"shell " + debug_quote(shell->id) + " is not online; nothing was sent"};
  }
  IoResult<std::optional<std::string>> read = load_link_token(shell->dir);
  if (!read.ok()) {
    return err(LinkError{ErrorKind::kTokenUnreadable,
                         "shell " + debug_quote(shell->id) + ": " + read.error().message});
  }
  const std::optional<std::string>& token = *read;
  if (!token) {
    return DriveOutcome{"shell " + debug_quote(shell->id) +
                        " holds no link token; nothing was sent"};
  }
  const std::string frame =
      eventline::format_event("drive", {{"kind", std::string(type)}}, payload);
  LinkResult<void> delivered = deliver_frame(home, std::string(owner), shell->id, *token, frame);
  if (!delivered.ok()) return err(std::move(delivered).error());
  return DriveOutcome{};
}

LinkResult<std::optional<std::string>> poll_drive(const perch::Home& home, std::string_view adapter,
                                                  std::string_view shell_id,
                                                  std::string_view token) {
  std::optional<std::string> why = refuse_name("adapter", adapter);
  if (!why) why = refuse_name("shell id", shell_id);
  if (why) return err(LinkError{ErrorKind::kInvalidName, *why});
  // Only the holder of the current token may take: a take with any other
  // token would empty the slot and lose the frame for the real adapter.
  LinkResult<std::optional<LinkedShell>> found = find_linked_shell(home, adapter, shell_id, token);
  if (!found.ok()) return err(std::move(found).error());
  std::optional<LinkedShell>& shell = *found;
  if (!shell) {
    return err(LinkError{ErrorKind::kNotLinked, "no shell " + debug_quote(shell_id) +
                                                    " of adapter " + debug_quote(adapter) +
                                                    " holds that link token"});
  }
  IoResult<std::optional<std::string>> taken = drivehub::send_drive_take(
      transport::drive_socket_name(home.dir), shell->owner, shell->id, std::string(token));
  if (!taken.ok()) {
    return err(LinkError{ErrorKind::kDriveHubUnreachable,
                         "the drive hub did not answer: " + taken.error().message});
  }
  return std::move(*taken);
}

}  // namespace qor::link
