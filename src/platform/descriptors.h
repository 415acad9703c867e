// The process's limit on open descriptors. A server that keeps one
// descriptor per idle connection runs out at the usual soft limit (1,024)
// long before the hard limit that it may raise itself to.
// Process-wide; safe from any thread.
#ifndef QOR_PLATFORM_DESCRIPTORS_H_
#define QOR_PLATFORM_DESCRIPTORS_H_

#include <cstdint>

#include "common/io_error.h"

namespace qor::platform {

// Raises the soft limit on open descriptors to the hard limit; gives the
// limit now in force. Windows has no such limit on a process's handles to
// raise: it gives the kernel's per-process ceiling of 2^24.
IoResult<uint64_t> raise_descriptor_limit();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_DESCRIPTORS_H_
