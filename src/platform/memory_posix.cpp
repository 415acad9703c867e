#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qor::platform {

void release_large_blocks_when_freed() {
#if defined(__GLIBC__)
  // A fixed threshold also turns off glibc's raising of it.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called once at start, before any thread.
  (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace qor::platform
