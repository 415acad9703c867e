// The load program's look at its own process: threads and resident memory.
#ifndef QOR_TESTS_LOAD_PROC_STATUS_H_
#define QOR_TESTS_LOAD_PROC_STATUS_H_

#include <cstdint>

namespace qor::load {

struct ProcStatus {
  int64_t threads = 0;
  int64_t rss_kib = 0;   // resident memory
  int64_t heap_kib = 0;  // memory handed out by malloc and not freed yet
};

// Threads and VmRSS of /proc/self/status, and the allocator's bytes in use.
// Resident memory also holds what the allocator keeps for reuse (under the
// sanitizers, a great deal), so a leak shows in the heap figure first.
ProcStatus proc_status();

}  // namespace qor::load

#endif  // QOR_TESTS_LOAD_PROC_STATUS_H_
