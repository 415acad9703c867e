/*
 * Writes Windows standard output straight to the standard handle with WriteFile; broken-pipe
 * handling needs nothing here.
 */
#include "platform/stdio.h"

#include <algorithm>

#include "platform/os_error.h"
#include "platform/win32.h"

namespace qor::platform {

IoResult<void> write_stdout(std::string_view bytes) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  // Without a standard handle, an empty write still succeeds and any other write fails.
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    if (bytes.empty()) return {};
    return err(IoError(IoKind::kOther, "write standard output: the process has none"));
  }
  while (!bytes.empty()) {
    // Each chunk is capped at 2^30 bytes, so a size_t length always fits the DWORD count.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(out, bytes.data(), chunk, &written, nullptr)) {
      return err(os_error(static_cast<int>(::GetLastError()), "write standard output"));
    }
    // A success that wrote zero bytes would repeat forever, so it is treated as an error.
    if (written == 0) return err(IoError(IoKind::kOther, "write standard output: nothing written"));
    bytes.remove_prefix(written);
  }
  return {};
}

void ignore_broken_pipe_signal() {}

}  // namespace qor::platform
