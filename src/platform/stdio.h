// The process's standard output, written without any buffering of ours.
// (Diagnostics on standard error go through diag.h.)
#ifndef QOR_PLATFORM_STDIO_H_
#define QOR_PLATFORM_STDIO_H_

#include <string_view>

namespace qor::platform {

// Writes all of `bytes`; a short write is continued (POSIX: EINTR retried).
// Failures are dropped: there is nowhere left to report them.
void write_stdout(std::string_view bytes);

}  // namespace qor::platform

#endif  // QOR_PLATFORM_STDIO_H_
