/*
 * Shared capture state: the buffer and the end flag are touched only under one mutex, and the pipe
 * is read only from pull() while that mutex is held.
 */
#include "platform/stdio_capture_state.h"

#include <cstdio>
#include <iostream>

namespace qor::platform {

void flush_std_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

size_t CaptureState::pull() {
  std::lock_guard<std::mutex> lock(mu_);
  // Once read_available() has reported the end, it is not called again; pull() then only returns
  // the current size.
  if (!ended_ && !read_available(bytes_)) ended_ = true;
  return bytes_.size();
}

std::string CaptureState::text(size_t from, size_t to) {
  std::lock_guard<std::mutex> lock(mu_);
  if (to > bytes_.size()) to = bytes_.size();
  if (from >= to) return std::string();
  return bytes_.substr(from, to - from);
}

bool CaptureState::ended() {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

void CaptureState::end() {
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
}

void CaptureState::close() {
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
  close_pipe();
}

}  // namespace qor::platform
