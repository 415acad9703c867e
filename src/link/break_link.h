// The shell host's link break: everything that ends the link between the
// system and one hosted shell. While the shell's process lives it gets a
// signed close notice (queued in its spool and, for a shell that reads its
// commands on standard input, typed into its live session) and its close
// grace; then its process tree and its waker are ended, its link files
// deleted, its drive slot and tunnel cleared, and its record marked
// offline (an ephemeral shell is removed instead). A broken link leaves no
// drive frame behind.
//
// Everything runs on the caller's thread and starts no thread; the only
// lock is the owner's, while an ephemeral shell's folder is removed (as a
// spawn holds it: shellinfo::lock_owner). break_link blocks for the
// delivery, the grace, the kills and that lock, which it waits for at most
// platform::kFolderLockWithin: past that the removal fails, timed out,
// naming the lock's holder where the system tells.
// Nothing is printed; errors are one line of text naming the failed step.
// Link tokens never appear in an error text.
#ifndef QOR_LINK_BREAK_LINK_H_
#define QOR_LINK_BREAK_LINK_H_

#include <optional>
#include <string>

#include "common/result.h"
#include "link/shell_process.h"
#include "manifest/shell.h"
#include "store/perch.h"

namespace qor::shellhost {

// Breaks the link of shell `shell_id` of `owner` in the owlery of `home`.
// `shell_table` is the adapter's `shell` table, or nothing when there is none (no
// close text, no grace, not ephemeral). Returns true when the record was
// marked offline, false when an ephemeral shell was removed. Errors:
//   "ephemeral teardown: NotFound(\"id\")" (or Io(...)) when the ephemeral
//   shell's folder cannot be removed; "<id>: shell record unreadable at close";
//   "flip offline: <io error>"; and, before anything is touched,
//   "invalid shell name: <owner>/<id>" (both debug-quoted) for an owner or
//   shell id that cannot be a folder name.
// Every failure of the steps before the record (notice, delivery, kills,
// deletions, the drive and tunnel clears) is ignored.
Result<bool, std::string> break_link(const perch::Home& home, const std::string& owner,
                                     const std::string& shell_id,
                                     const std::optional<manifest::Shell>& shell_table);
Result<bool, std::string> break_link(const perch::Home& home, const std::string& owner,
                                     const std::string& shell_id,
                                     const std::optional<manifest::Shell>& shell_table,
                                     const Waits& waits);

}  // namespace qor::shellhost

#endif  // QOR_LINK_BREAK_LINK_H_
