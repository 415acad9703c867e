// Diagnostic lines on standard error.
#ifndef QOR_PLATFORM_DIAG_H_
#define QOR_PLATFORM_DIAG_H_

#include <string_view>

namespace qor::platform {

// Writes `line` and a line break to standard error with one write call
// (write() on POSIX, WriteFile on Windows), so that lines of several threads
// never interleave. Errors are dropped.
void write_diag_line(std::string_view line);

}  // namespace qor::platform

#endif  // QOR_PLATFORM_DIAG_H_
