#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace qor::platform {
namespace {

// strerror_r in either of its forms: GNU's returns the text, the POSIX one
// fills the buffer. (strerror itself may share one buffer between threads.)
[[maybe_unused]] std::string text_of(const char* text, const char*) { return text; }
[[maybe_unused]] std::string text_of(int failed, const char* buffer) {
  return failed == 0 ? buffer : "Unknown error";
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {};
  return text_of(strerror_r(code, buffer, sizeof buffer), buffer);
}

IoKind os_error_kind(int code) { return IoError::kind_of_errno(code); }

IoError os_error(int code, std::string_view what) { return IoError::from_errno(code, what); }

bool is_file_in_use(int code) { return code == EACCES || code == EPERM || code == EBUSY; }

}  // namespace qor::platform
