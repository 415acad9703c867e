#include "platform/stop_signal.h"

#include "platform/diag.h"

#include <pthread.h>
#include <signal.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace qor::platform {

IoResult<void> on_stop_signal(std::function<void()> handler) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigset_t old;
  if (const int e = ::pthread_sigmask(SIG_BLOCK, &set, &old); e != 0) {
    return err(IoError::from_errno(e, "block the stop signals"));
  }
  try {
    // The signals stay pending until sigwait takes them, so one sent before
    // this thread runs is not lost.
    std::thread([set, handler = std::move(handler)] {
      for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) != 0) return;  // only a bad set fails
        try {
          handler();
        } catch (const std::exception& e) {
          // The signal is still taken; the next one runs the handler again.
          write_diag_line(std::string("STOP_SIGNAL_FAILED: ") + e.what());
        }
      }
    }).detach();
  } catch (const std::system_error& e) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err(IoError(IoKind::kOther, std::string("start the stop-signal thread: ") + e.what()));
  }
  return {};
}

}  // namespace qor::platform
