#include "platform/memory.h"

namespace qor::platform {

// The Windows heap hands blocks of this size to VirtualAlloc already.
void release_large_blocks_when_freed() {}

}  // namespace qor::platform
