#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace qor::platform {

IoResult<void> random_bytes(void* buf, size_t n) {
  auto* out = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < n) {
    // Reads of up to 256 bytes are never cut short once the pool is ready;
    // a longer one may be, and a signal may interrupt the wait for the pool.
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(IoError::from_errno(errno, "getrandom"));
    }
    got += static_cast<size_t>(r);
  }
  return {};
}

}  // namespace qor::platform
