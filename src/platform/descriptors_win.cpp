#include "platform/descriptors.h"

namespace qor::platform {

// Windows has no soft limit on a process's handles to raise: connections
// are pipe handles, bounded only by the kernel's per-process ceiling.
IoResult<uint64_t> raise_descriptor_limit() { return uint64_t{1} << 24; }

}  // namespace qor::platform
