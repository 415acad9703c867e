#include "platform/stdio_capture.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "platform/stdio_capture_state.h"

namespace qor::platform {

// start() and the pipe are the platform's own (stdio_capture_posix.cpp,
// stdio_capture_win.cpp).

void flush_std_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

size_t StdioCapture::State::pull() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!ended_ && !read_available(bytes_)) ended_ = true;
  return bytes_.size();
}

std::string StdioCapture::State::text(size_t from, size_t to) {
  std::lock_guard<std::mutex> lock(mu_);
  if (to > bytes_.size()) to = bytes_.size();
  if (from >= to) return std::string();
  return bytes_.substr(from, to - from);
}

bool StdioCapture::State::ended() {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

void StdioCapture::State::end() {
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
}

void StdioCapture::State::close() {
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
  close_pipe();
}

StdioCapture::StdioCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}

StdioCapture::~StdioCapture() { stop(); }

size_t StdioCapture::mark() {
  flush_std_streams();
  return state_->pull();
}

std::string StdioCapture::text(size_t from, size_t to) { return state_->text(from, to); }

void StdioCapture::stop() {
  State& s = *state_;
  if (s.stopped) return;
  s.stopped = true;
  flush_std_streams();
  s.restore_stdio();
  s.pull();  // what the pipe still holds
  s.wake_drain();
  if (s.drain.joinable()) s.drain.join();
  s.close();
}

}  // namespace qor::platform
