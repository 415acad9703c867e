/*
 * Writes one diagnostic line to standard error with write(2).
 */
#include "platform/diag.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace qor::platform {

void write_diag_line(std::string_view line) {
  std::string buf(line);
  buf += '\n';
  // Retries only on EINTR; a short write or any other error is dropped.
  while (::write(STDERR_FILENO, buf.data(), buf.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace qor::platform
