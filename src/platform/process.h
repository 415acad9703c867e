// Processes by id: the liveness test and the forced end of a process or of
// a process tree. Windows opens the process (OpenProcess) to test it and
// ends processes with the `taskkill` tool; POSIX signals them.
// Stateless; safe from any thread. A process id names a process only at the
// moment of the call: it may end, and its id be reused, right after.
#ifndef QOR_PLATFORM_PROCESS_H_
#define QOR_PLATFORM_PROCESS_H_

#include <cstdint>

#include "common/io_error.h"

namespace qor::platform {

// Whether `pid` names a running process that we may look at. 0 is not
// alive. Windows: the process opens with PROCESS_QUERY_LIMITED_INFORMATION
// and has not exited (an exited process that a handle still holds opens, but
// is not alive; one whose exit code is 259, STILL_ACTIVE, reads as alive).
// POSIX: ids above INT_MAX, zombies, processes we may not signal (EPERM) and
// the ids of threads other than a process's first are not alive.
bool process_alive(uint64_t pid);

// Ends the process `pid` and all of its descendants. Windows runs
// `taskkill /PID <pid> /T /F` without a console window, its output on the
// null device, and waits for it; a failing exit status is an error, and one
// that has not ended within kToolRunWithin (platform/spawn.h) is ended and
// fails with kTimedOut. POSIX stops each member of the tree (so that none can
// start more children), then kills it. Refuses, with kInvalidData, ids <= 1
// or above the system's largest id (INT_MAX on POSIX); with
// kPermissionDenied, our own process, its ancestors and processes of another
// user. kNotFound when no such process runs; on POSIX the id of a thread
// other than a process's first names none (a signal to it would reach its
// whole process).
IoResult<void> kill_process_tree(uint64_t pid);

// Ends the process `pid` alone (its children keep running; Windows:
// `taskkill /PID <pid> /F`), with the refusals of kill_process_tree.
IoResult<void> kill_process(uint64_t pid);

// The id of the calling process.
uint64_t current_pid();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_PROCESS_H_
