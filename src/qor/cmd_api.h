// The adapter calls: drive-poll and bind-shell, over the lifecycle in
// src/link. An adapter names its shell by adapter (and id) and proves itself
// with the shell's current link token. The token is only compared, never
// printed.
#ifndef QOR_QOR_CMD_API_H_
#define QOR_QOR_CMD_API_H_

#include "qor/console.h"
#include "qor/invocation.h"
#include "store/perch.h"

namespace qor::cli {

// qor api --adapter ADAPTER drive-poll SHELL_ID --link TOKEN
// Standard output gets the served frame and nothing else.
int api_drive_poll(const perch::Home& home, const Invocation& inv, Console& console);

// qor api --adapter ADAPTER bind-shell --link TOKEN
int api_bind_shell(const perch::Home& home, const Invocation& inv, Console& console);

}  // namespace qor::cli

#endif  // QOR_QOR_CMD_API_H_
