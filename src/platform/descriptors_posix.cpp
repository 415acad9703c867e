/*
 * Raises RLIMIT_NOFILE's soft limit to its hard limit and returns the soft limit then in force, or
 * the errno of the step that failed.
 */
#include "platform/descriptors.h"

#include <sys/resource.h>

#include <cerrno>

namespace qor::platform {

IoResult<uint64_t> raise_descriptor_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    return err(IoError::from_errno(errno, "read the descriptor limit"));
  }
  // Equal limits skip setrlimit; either way rl.rlim_cur holds the value returned.
  if (rl.rlim_cur != rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) {
      return err(IoError::from_errno(errno, "raise the descriptor limit"));
    }
  }
  return static_cast<uint64_t>(rl.rlim_cur);
}

}  // namespace qor::platform
