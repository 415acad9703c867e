/*
 * Runs the three shell commands by passing the invocation's owner, key, alias, adapter, type and
 * payload to the matching link call. A link error goes through print_link_error, which gives the
 * exit status. Only spawn writes to standard output: the new id and a line feed.
 */
#include "qor/cmd_shell.h"

#include "link/drive.h"
#include "link/relink.h"
#include "link/spawn.h"
#include "qor/exit_codes.h"
#include "qor/link_diag.h"

namespace qor::cli {

int shell_spawn(const perch::Home& home, const Invocation& inv, Console& console) {
  link::LinkResult<std::string> id = link::spawn_shell(home, inv.owner, inv.alias, inv.adapter);
  if (!id.ok()) return print_link_error(id.error(), console);
  console.out(*id + "\n");
  return kExitOk;
}

int shell_drive(const perch::Home& home, const Invocation& inv, Console& console) {
  // A successful result can still carry a drop reason in dropped; only an error result fails the
  // command.
  link::LinkResult<link::DriveOutcome> drive =
      link::drive_shell(home, inv.owner, inv.key, inv.type, inv.payload);
  if (!drive.ok()) return print_link_error(drive.error(), console);
  // A dropped drive is no failure: the shell simply is not there to take it.
  if (drive->dropped) console.diag("DRIVE_DROPPED", *drive->dropped);
  return kExitOk;
}

int shell_relink(const perch::Home& home, const Invocation& inv, Console& console) {
  link::LinkResult<void> relinked = link::relink_shell(home, inv.owner, inv.key);
  if (!relinked.ok()) return print_link_error(relinked.error(), console);
  return kExitOk;
}

}  // namespace qor::cli
