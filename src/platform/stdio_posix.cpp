/*
 * Writes POSIX standard output directly with write(2), and lets SIGPIPE be ignored so a closed
 * reader gives an error.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/stdio.h"

namespace qor::platform {

IoResult<void> write_stdout(std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write is continued from where it stopped, and EINTR retries the same slice.
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(IoError::from_errno(errno, "write standard output"));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace qor::platform
