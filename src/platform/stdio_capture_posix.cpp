/*
 * The POSIX half of the capture. start() saves close-on-exec copies of descriptors 1 and 2, makes
 * a capture pipe with a non-blocking read end and a non-blocking wake pipe, and starts the drain
 * thread. Only after all of that succeeds does it point both descriptors at the pipe's write end.
 * The drain thread polls the wake pipe and the capture pipe and pulls data into the shared buffer;
 * wake_drain() writes one byte to make it return. OutputHandle keeps a duplicate above 2 that the
 * redirection does not touch.
 */
#include "platform/stdio_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "platform/stdio_capture_state.h"

namespace qor::platform {
namespace {

// The descriptor is reset to -1, so a second call does nothing; the fail path and close_pipe()
// both rely on this.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct PosixState final : CaptureState {
  int saved_out = -1;
  int saved_err = -1;
  int read_fd = -1;  // non-blocking read end of the capture pipe
  int wake_rd = -1;  // written once by wake_drain() to end the drain thread
  int wake_wr = -1;

  bool read_available(std::string& out) override {
    char chunk[65536];
    // Reads until the pipe is empty; read returning 0 means that no write end is open in any
    // process.
    while (read_fd >= 0) {
      const ssize_t n = ::read(read_fd, chunk, sizeof chunk);
      if (n > 0) {
        out.append(chunk, static_cast<size_t>(n));
      } else if (n == 0) {
        return false;  // every writer has gone
      } else if (errno != EINTR) {
        return true;  // EAGAIN: empty for now
      }
    }
    // Reached only when read_fd was already closed on entry, since the loop never changes it.
    return true;
  }

  void close_pipe() override {
    close_fd(read_fd);
    close_fd(wake_rd);
    close_fd(wake_wr);
  }

  void restore_stdio() override {
    ::dup2(saved_out, kStdoutFd);
    ::dup2(saved_err, kStderrFd);
    close_fd(saved_out);
    close_fd(saved_err);
  }

  void wake_drain() override {
    const char one = 1;
    // The wake pipe is non-blocking, so this never blocks; one byte is enough because the thread
    // only checks that wake_rd is readable.
    while (::write(wake_wr, &one, 1) < 0 && errno == EINTR) {
    }
  }

  void drain_loop() {
    try {
      for (;;) {
        pollfd fds[2] = {{wake_rd, POLLIN, 0}, {read_fd, POLLIN, 0}};
        // After the capture pipe has ended, only the wake pipe is watched, because a pipe with no
        // writers stays readable for poll and would make the loop spin.
        const int r = ::poll(fds, ended() ? 1 : 2, -1);
        if (r < 0) {
          if (errno == EINTR) continue;
          return;
        }
        // A wake ends the thread without reading; stop() has already pulled what the pipe held
        // before it woke the thread.
        if (fds[0].revents != 0) return;
        pull();
      }
    } catch (const std::exception& e) {
      // Out of memory for the buffer: stop draining; stop() still restores.
      // Said on the real standard error, since the captured one is what failed.
      const std::string line =
          std::string("STDIO_CAPTURE_STOPPED: ") + e.what() + " (later output is not kept)\n";
      (void)!::write(saved_err, line.data(), line.size());
    }
  }
};

}  // namespace

IoResult<std::unique_ptr<StdioCapture>> StdioCapture::start() {
  flush_std_streams();
  auto s = std::make_unique<PosixState>();
  auto fail = [&](const char* what) {
    // errno is read first because the close calls below may change it; every saved descriptor is
    // closed and reset, so none leaks.
    const int e = errno;
    close_fd(s->saved_out);
    close_fd(s->saved_err);
    close_fd(s->read_fd);
    close_fd(s->wake_rd);
    close_fd(s->wake_wr);
    return err(IoError::from_errno(e, what));
  };
  // Duplicates go above 2 so that a pipe never lands on 1 or 2 themselves.
  s->saved_out = ::fcntl(kStdoutFd, F_DUPFD_CLOEXEC, 3);
  if (s->saved_out < 0) return fail("standard output");
  s->saved_err = ::fcntl(kStderrFd, F_DUPFD_CLOEXEC, 3);
  if (s->saved_err < 0) return fail("standard error");

  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail("capture pipe");
  s->read_fd = p[0];
  int write_fd = p[1];
  int w[2];
  if (::pipe2(w, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(write_fd);
    return fail("capture wake pipe");
  }
  s->wake_rd = w[0];
  s->wake_wr = w[1];
  const int fl = ::fcntl(s->read_fd, F_GETFL);
  if (fl < 0 || ::fcntl(s->read_fd, F_SETFL, fl | O_NONBLOCK) != 0) {
    ::close(write_fd);
    return fail("capture pipe");
  }

  try {
    PosixState* raw = s.get();
    s->drain = std::thread([raw] { raw->drain_loop(); });
  } catch (const std::system_error&) {
    ::close(write_fd);
    // std::thread reports failure with an exception rather than errno, so errno is set for
    // from_errno.
    errno = EAGAIN;
    return fail("capture thread");
  }

  // From here on both descriptors feed the pipe (dup2 leaves them inheritable).
  ::dup2(write_fd, kStdoutFd);
  ::dup2(write_fd, kStderrFd);
  ::close(write_fd);
  return std::unique_ptr<StdioCapture>(new StdioCapture(std::move(s)));
}

IoResult<OutputHandle> OutputHandle::duplicate(int fd) {
  // The copy goes at 3 or above with close-on-exec, so it never takes descriptor 1 or 2 and
  // children do not inherit it.
  const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (d < 0) return err(IoError::from_errno(errno, "duplicate output"));
  return OutputHandle(d);
}

OutputHandle::OutputHandle(OutputHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

OutputHandle& OutputHandle::operator=(OutputHandle&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

OutputHandle::~OutputHandle() { close_fd(fd_); }

IoResult<void> OutputHandle::write_all(std::string_view text) const {
  while (!text.empty()) {
    // write may take fewer bytes than asked; the loop continues from where it stopped, and EINTR
    // retries the same slice.
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(IoError::from_errno(errno, "write output"));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace qor::platform
