// qor daemon run [--detached]: serves the seed map and the drive hub of the
// home folder in this process until a seed "stop" request, SIGTERM or SIGINT
// ends it, with the process id in daemon.pid of the home folder meanwhile.
// If either socket stops accepting, the daemon ends with that error. It
// first raises its descriptor limit as far as it may. In the foreground it
// says, once it serves, which home folder (DAEMON_SERVING); a daemon that
// cannot begin to serve says why (DAEMON_FAILED), also in the start report
// of a starter that waits for it (launch/daemon.h).
#ifndef QOR_QOR_CMD_DAEMON_H_
#define QOR_QOR_CMD_DAEMON_H_

#include "qor/console.h"
#include "qor/invocation.h"
#include "store/perch.h"

namespace qor::cli {

int daemon_run(const perch::Home& home, const Invocation& inv, Console& console);

}  // namespace qor::cli

#endif  // QOR_QOR_CMD_DAEMON_H_
