/*
 * Fills the buffer from the system-preferred generator in chunks of at most 2^30 bytes, since
 * BCryptGenRandom takes its length as a ULONG.
 */
#include "platform/random.h"

#include <algorithm>

#include "platform/win32.h"
// After windows.h, which it needs.
#include <bcrypt.h>

namespace qor::platform {

IoResult<void> random_bytes(void* buf, size_t n) {
  auto* out = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // A negative NTSTATUS is an error; it is reported as an unsigned number.
    if (status < 0) {
      return err(IoError(IoKind::kOther, "BCryptGenRandom failed with status " +
                                             std::to_string(static_cast<unsigned long>(status))));
    }
    out += chunk;
    n -= chunk;
  }
  return {};
}

}  // namespace qor::platform
