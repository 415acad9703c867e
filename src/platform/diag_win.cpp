/*
 * Writes one diagnostic line to standard error through WriteFile on the process's standard error
 * handle.
 */
#include "platform/diag.h"

#include <string>

#include "platform/win32.h"

namespace qor::platform {

void write_diag_line(std::string_view line) {
  std::string buf(line);
  buf += '\n';
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  // A process without standard error, a null or invalid handle, writes nothing.
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(err, buf.data(), static_cast<DWORD>(buf.size()), &written, nullptr);
}

}  // namespace qor::platform
