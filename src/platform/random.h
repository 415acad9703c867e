// Random bytes from the operating system's generator (getrandom on Linux,
// BCryptGenRandom on Windows), for secrets: link tokens and key seeds. Safe
// from any thread; no state.
#ifndef QOR_PLATFORM_RANDOM_H_
#define QOR_PLATFORM_RANDOM_H_

#include <cstddef>

#include "common/io_error.h"

namespace qor::platform {

// Fills `buf` with `n` bytes. Blocks only until the generator has been
// seeded once after boot. On failure `buf` holds nothing usable.
IoResult<void> random_bytes(void* buf, size_t n);

}  // namespace qor::platform

#endif  // QOR_PLATFORM_RANDOM_H_
