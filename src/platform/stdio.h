// The process's standard output, written without any buffering of ours.
// (Diagnostics on standard error go through diag.h.)
#ifndef QOR_PLATFORM_STDIO_H_
#define QOR_PLATFORM_STDIO_H_

#include <string_view>

#include "common/io_error.h"

namespace qor::platform {

// Writes all of `bytes`; a short write is continued (POSIX: EINTR retried).
// Since nothing is buffered, success means the bytes reached the file or
// pipe. The error names standard output and the system's reason (a full
// device, a pipe closed by its reader: kBrokenPipe once SIGPIPE is ignored).
IoResult<void> write_stdout(std::string_view bytes);

// Makes a write to a pipe that its reader closed fail with an error instead
// of ending the process (POSIX: SIGPIPE ignored; nothing to do on Windows).
// Programs that this process starts get the default action back.
void ignore_broken_pipe_signal();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_STDIO_H_
