// Processes by id: the liveness test and the forced end of a process or of
// a process tree.
// Stateless; safe from any thread. A process id names a process only at the
// moment of the call: it may end, and its id be reused, right after.
#ifndef QOR_PLATFORM_PROCESS_H_
#define QOR_PLATFORM_PROCESS_H_

#include <cstdint>

#include "common/io_error.h"

namespace qor::platform {

// Whether `pid` names a running process we may signal. 0, ids above INT_MAX,
// zombies, processes we may not signal (EPERM) and the ids of threads other
// than a process's first are not alive.
bool process_alive(uint64_t pid);

// Ends the process `pid` and all of its descendants at once: each is stopped
// (so that none can start more children), then killed. Refuses, with
// kInvalidData, ids <= 1 or above INT_MAX; with kPermissionDenied, our own
// process, its ancestors and processes of another user. kNotFound when no
// such process exists; the id of a thread other than a process's first names
// none (a signal to it would reach its whole process).
IoResult<void> kill_process_tree(uint64_t pid);

// Ends the process `pid` alone (its children keep running), with the
// refusals of kill_process_tree.
IoResult<void> kill_process(uint64_t pid);

// The id of the calling process.
uint64_t current_pid();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_PROCESS_H_
