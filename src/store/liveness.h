// The process liveness probe and its per-process hook, used while waiting for
// a shell or a waker process to end. Stateless; any thread.
#ifndef QOR_STORE_LIVENESS_H_
#define QOR_STORE_LIVENESS_H_

#include <cstdint>

namespace qor::liveness {

// Whether `pid` names a live process at this moment. 0 is never alive, and
// neither is a process that has exited but not been reaped.
bool process_alive(uint32_t pid);

// Called before the liveness tests of a process; does nothing.
void nudge_process(uint32_t pid);

}  // namespace qor::liveness

#endif  // QOR_STORE_LIVENESS_H_
