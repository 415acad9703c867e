// The state of a StdioCapture, in two halves: this one keeps the captured
// bytes that mark(), text() and stop() read (stdio_capture.cpp); each
// platform's half (stdio_capture_posix.cpp, stdio_capture_win.cpp) derives
// from it, owns the pipe and the saved descriptors, and drains the pipe.
//
// Threads: pull(), text() and ended() may be called from any thread. One
// mutex guards the bytes, the end flag and every read of the pipe, so bytes
// land in the order the pipe gave them, whichever thread read them.
#ifndef QOR_PLATFORM_STDIO_CAPTURE_STATE_H_
#define QOR_PLATFORM_STDIO_CAPTURE_STATE_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace qor::platform {

// Flushes C stdio and iostreams, so that their buffered text is written
// before the descriptors change.
void flush_std_streams();

class CaptureState {
 public:
  virtual ~CaptureState() = default;

  // Takes in what the pipe holds right now; returns the count of bytes
  // captured so far.
  size_t pull();

  // The captured bytes in [from, to), clamped to what was captured.
  std::string text(size_t from, size_t to);

  // Whether the pipe has ended: every writer has gone, or it failed.
  bool ended();

  // From now on the pipe is not read again.
  void end();

  // Ends reading and closes the pipe's read end (after the drain thread has
  // been joined).
  void close();

  // Points descriptors 1 and 2 back at what they were and lets go of the
  // saved copies.
  virtual void restore_stdio() = 0;

  // Makes the drain thread return.
  virtual void wake_drain() = 0;

  std::thread drain;
  bool stopped = false;  // only stop() touches it

 protected:
  // Appends what the pipe holds right now to `out` without waiting; returns
  // false once the pipe has ended. Called with the lock held, and not again
  // once it returned false.
  virtual bool read_available(std::string& out) = 0;

  // Closes the read end of the pipe. Called with the lock held.
  virtual void close_pipe() = 0;

 private:
  std::mutex mu_;
  std::string bytes_;
  bool ended_ = false;
};

}  // namespace qor::platform

#endif  // QOR_PLATFORM_STDIO_CAPTURE_STATE_H_
