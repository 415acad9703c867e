// The process's standard output and standard error, written without any
// buffering of ours. A diagnostic line handed over whole goes out in one
// write() call, so lines from several threads or processes never interleave.
#ifndef QOR_PLATFORM_STDIO_H_
#define QOR_PLATFORM_STDIO_H_

#include <string_view>

namespace qor::platform {

// Write all of `bytes`; a short write is continued, EINTR retried. Failures
// are dropped: there is nowhere left to report them.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

}  // namespace qor::platform

#endif  // QOR_PLATFORM_STDIO_H_
