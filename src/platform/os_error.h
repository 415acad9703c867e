// The operating system's error codes, as IoError::code carries them: errno
// values on POSIX, Windows error codes (GetLastError) on Windows. Stateless;
// safe from any thread.
#ifndef QOR_PLATFORM_OS_ERROR_H_
#define QOR_PLATFORM_OS_ERROR_H_

#include <string>
#include <string_view>

#include "common/io_error.h"

namespace qor::platform {

// The system's message for `code`.
std::string os_error_text(int code);

// The IoError kind of `code`.
IoKind os_error_kind(int code);

// "<what>: <message>", with the code's kind and the code itself.
IoError os_error(int code, std::string_view what);

// Whether `code` says that a file could not be renamed over or replaced
// because another process holds it open: on Windows ERROR_ACCESS_DENIED (5)
// and ERROR_SHARING_VIOLATION (32), on POSIX EACCES, EPERM and EBUSY.
bool is_file_in_use(int code);

}  // namespace qor::platform

#endif  // QOR_PLATFORM_OS_ERROR_H_
