#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace qor::platform {

std::string os_error_text(int code) { return std::strerror(code); }

IoKind os_error_kind(int code) { return IoError::kind_of_errno(code); }

IoError os_error(int code, std::string_view what) { return IoError::from_errno(code, what); }

bool is_file_in_use(int code) { return code == EACCES || code == EPERM || code == EBUSY; }

}  // namespace qor::platform
