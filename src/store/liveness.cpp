/*
 * Filters out pid 0 before the platform check; the nudge hook does nothing.
 */
#include "store/liveness.h"

#include "platform/process.h"

namespace qor::liveness {

bool process_alive(uint32_t pid) {
  if (pid == 0) return false;
  return platform::process_alive(pid);
}

void nudge_process(uint32_t) {}

}  // namespace qor::liveness
