// The shell commands: spawn, drive and relink, over the lifecycle in src/link.
// Each takes the parsed invocation, writes its result and diagnostics to the
// console and returns the exit status. They run on the caller's thread and
// keep no state.
#ifndef QOR_QOR_CMD_SHELL_H_
#define QOR_QOR_CMD_SHELL_H_

#include "qor/console.h"
#include "qor/invocation.h"
#include "store/perch.h"

namespace qor::cli {

// qor shell spawn ADAPTER --alias ALIAS --owner OWNER
// Standard output gets the new shell's id and a line feed.
int shell_spawn(const perch::Home& home, const Invocation& inv, Console& console);

// qor shell drive KEY --type TYPE PAYLOAD --owner OWNER
// A dropped drive gets a DRIVE_DROPPED diagnostic and exit status 0.
int shell_drive(const perch::Home& home, const Invocation& inv, Console& console);

// qor shell relink KEY --owner OWNER
int shell_relink(const perch::Home& home, const Invocation& inv, Console& console);

}  // namespace qor::cli

#endif  // QOR_QOR_CMD_SHELL_H_
