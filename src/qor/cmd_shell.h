// The shell commands: spawn, drive and relink. Each takes the parsed
// invocation, writes its result and diagnostics to the console and returns
// the exit status. They run on the caller's thread and keep no state.
#ifndef QOR_QOR_CMD_SHELL_H_
#define QOR_QOR_CMD_SHELL_H_

#include "qor/cli_args.h"
#include "qor/console.h"

namespace qor::cli {

// qor shell spawn ADAPTER --alias ALIAS --owner OWNER
// Spawns of one owner run one at a time (a lock file in the owl's folder),
// so an alias goes to one shell only. An alias that is, or could become, a
// shell id is refused. A refused or failed spawn leaves the disk as it was.
int shell_spawn(const Invocation& inv, Console& console);

// qor shell drive KEY --type TYPE PAYLOAD --owner OWNER
int shell_drive(const Invocation& inv, Console& console);

// qor shell relink KEY --owner OWNER
int shell_relink(const Invocation& inv, Console& console);

}  // namespace qor::cli

#endif  // QOR_QOR_CMD_SHELL_H_
