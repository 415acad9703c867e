// Capture of what the process writes to its standard output and standard
// error (descriptors 1 and 2; on Windows also the process's standard
// handles): from every thread, through any library, and from child
// processes that inherit them.
//
// StdioCapture::start points both at one pipe and starts a thread that
// drains it into memory; stop() (or the destructor) points them back at
// what they were before and ends that thread. Only one capture may be active
// in a process at a time. C stdio and iostreams are flushed at start and at
// stop, so their buffered text lands on the right side. On Windows the
// descriptors are in binary mode while captured: a line feed stays one byte.
//
// Threads: mark() and text() may be called from any thread at any time.
// A child that still holds the pipe after stop() gets a broken pipe on its
// next write; nothing waits for it.
#ifndef QOR_PLATFORM_STDIO_CAPTURE_H_
#define QOR_PLATFORM_STDIO_CAPTURE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/io_error.h"

namespace qor::platform {

// The captured bytes and the platform's pipe (stdio_capture_state.h).
class CaptureState;

class StdioCapture {
 public:
  // Fails when descriptor 1 or 2 is not open, or a pipe or thread cannot be
  // made; the descriptors are then left as they were.
  static IoResult<std::unique_ptr<StdioCapture>> start();

  ~StdioCapture();
  StdioCapture(const StdioCapture&) = delete;
  StdioCapture& operator=(const StdioCapture&) = delete;

  // The number of bytes captured so far, counting everything written before
  // this call (C stdio and iostreams are flushed and bytes still in the pipe
  // are pulled in first).
  size_t mark();

  // The captured bytes in [from, to), clamped to what was captured.
  std::string text(size_t from, size_t to);

  // Restores descriptors 1 and 2 and ends the draining thread. Idempotent.
  void stop();

 private:
  explicit StdioCapture(std::unique_ptr<CaptureState> state);
  std::unique_ptr<CaptureState> state_;
};

// A private duplicate of a descriptor: writes reach what the descriptor
// pointed at when the copy was made, even after the descriptor itself has
// been redirected (the harness's report while output is captured).
// Move-only; closes its duplicate when destroyed.
class OutputHandle {
 public:
  static IoResult<OutputHandle> duplicate(int fd);

  OutputHandle(OutputHandle&& other) noexcept;
  OutputHandle& operator=(OutputHandle&& other) noexcept;
  ~OutputHandle();

  // Writes all of `text`, continuing after short writes and interruptions.
  IoResult<void> write_all(std::string_view text) const;

 private:
#ifdef _WIN32
  explicit OutputHandle(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;  // a HANDLE
#else
  explicit OutputHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
#endif
};

inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

}  // namespace qor::platform

#endif  // QOR_PLATFORM_STDIO_CAPTURE_H_
