// The drive channel from both ends: the owner drives a shell (its frame goes
// into the drive hub's slot of the shell, under the shell's link token) and
// the shell's adapter polls the slot with that token. Neither touches the
// shell's spool or folder.
//
// Both run on the caller's thread and block on the drive hub's socket;
// drive_shell may start the daemon.
#ifndef QOR_LINK_DRIVE_H_
#define QOR_LINK_DRIVE_H_

#include <optional>
#include <string>
#include <string_view>

#include "link/link_error.h"
#include "store/perch.h"

namespace qor::link {

// What became of a drive that was not refused.
struct DriveOutcome {
  // Why nothing was sent (the shell is not online, or holds no token);
  // nothing when the hub took the frame.
  std::optional<std::string> dropped;
};

// Drives the owner's shell that `key` names with a frame of drive type
// `type` carrying `payload`. When no hub answers (none listens, or it
// closed the connection without reading the frame whole), makes sure a
// daemon runs and tries once more. Errors: those of find_owned_shell and
// load_shell_table, kUnknownDriveType, kTokenUnreadable (the shell's
// link.token exists but cannot be read), kDaemonStartFailed, kDriveFailed
// (the hub did not take the frame; a listener of another user holds its
// socket, or one that takes nothing, or the daemon that holds the seed
// socket did not answer: busy or hung), kDriveUnconfirmed (the frame was
// written but the hub did not confirm it within the close's bound: it may
// still arrive). Success means the hub read and applied the frame.
LinkResult<DriveOutcome> drive_shell(const perch::Home& home, std::string_view owner,
                                     std::string_view key, std::string_view type,
                                     std::string_view payload);

// Takes the drive frame of shell `shell_id` of adapter `adapter` with the
// link token `token`; nothing when no frame is served. Only the holder of
// the current token may take. Errors: kInvalidName, kNotLinked (no such
// shell holds the token), kTokenUnreadable (its link.token cannot be read),
// kDriveHubUnreachable.
LinkResult<std::optional<std::string>> poll_drive(const perch::Home& home, std::string_view adapter,
                                                  std::string_view shell_id,
                                                  std::string_view token);

}  // namespace qor::link

#endif  // QOR_LINK_DRIVE_H_
