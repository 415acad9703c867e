/*
 * Windows forms of the OS error helpers: each casts the int code to a DWORD and hands it to the
 * matching win32 helper.
 */
#include "platform/os_error.h"

#include "platform/win32.h"

namespace qor::platform {

std::string os_error_text(int code) { return win32::error_text(static_cast<DWORD>(code)); }

IoKind os_error_kind(int code) { return win32::error_kind(static_cast<DWORD>(code)); }

IoError os_error(int code, std::string_view what) {
  return win32::error(static_cast<DWORD>(code), what);
}

bool is_file_in_use(int code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

}  // namespace qor::platform
