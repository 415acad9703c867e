/*
 * The platform-independent half of StdioCapture: each call forwards to the shared CaptureState,
 * and stop() tears the capture down in a fixed order.
 */
#include "platform/stdio_capture.h"

#include <utility>

#include "platform/stdio_capture_state.h"

namespace qor::platform {

// start() is the platform's own (stdio_capture_posix.cpp,
// stdio_capture_win.cpp).

StdioCapture::StdioCapture(std::unique_ptr<CaptureState> state) : state_(std::move(state)) {}

StdioCapture::~StdioCapture() { stop(); }

size_t StdioCapture::mark() {
  flush_std_streams();
  return state_->pull();
}

std::string StdioCapture::text(size_t from, size_t to) { return state_->text(from, to); }

void StdioCapture::stop() {
  CaptureState& s = *state_;
  // Later calls return here, so the destructor does nothing after an explicit stop().
  if (s.stopped) return;
  s.stopped = true;
  flush_std_streams();
  s.restore_stdio();
  s.pull();  // what the pipe still holds
  // The drain thread is woken and joined before close(), so it never waits on a read end that has
  // been closed.
  s.wake_drain();
  if (s.drain.joinable()) s.drain.join();
  s.close();
}

}  // namespace qor::platform
