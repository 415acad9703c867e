#include "platform/stop_signal.h"

#include <mutex>
#include <utility>

#include "platform/win32.h"

namespace qor::platform {
namespace {

std::mutex& handler_mutex() {
  static std::mutex m;
  return m;
}

std::function<void()>& stop_handler() {
  static std::function<void()> h;
  return h;
}

// Windows runs this on a thread of its own for each console event. Ctrl+C
// and Ctrl+Break are the stop requests; closing the console, logging off
// and shutting down end the process once it returns, so the handler runs
// to its end first.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      std::lock_guard<std::mutex> lock(handler_mutex());
      try {
        if (stop_handler()) stop_handler()();
      } catch (...) {
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

}  // namespace

// Windows has no SIGTERM: the stop requests are the console's control
// events. A process without a console (a detached daemon) gets none.
IoResult<void> on_stop_signal(std::function<void()> handler) {
  {
    std::lock_guard<std::mutex> lock(handler_mutex());
    stop_handler() = std::move(handler);
  }
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
    return err(win32::last_error("take the console's stop events"));
  }
  return {};
}

}  // namespace qor::platform
