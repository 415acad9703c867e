#include "platform/stdio_capture.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "platform/stdio_capture_state.h"
#include "platform/win32.h"

namespace qor::platform {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::_close(fd);
  fd = -1;
}

// Points descriptor `fd` and the matching standard handle at `source`.
void point(int source, int fd, DWORD std_handle) {
  ::_dup2(source, fd);
  ::SetStdHandle(std_handle, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

struct WinState final : CaptureState {
  int saved_out = -1;  // C runtime descriptors: the originals of 1 and 2
  int saved_err = -1;
  win32::Handle read;        // overlapped read end of the capture pipe
  win32::Handle ready;       // signals the drain thread's zero-byte read
  win32::Handle pulled;      // the event of read_available()'s own reads
  win32::Handle stop_event;  // set once by wake_drain() to end the drain thread

  bool read_available(std::string& out) override {
    char chunk[65536];
    for (;;) {
      DWORD avail = 0;
      if (!::PeekNamedPipe(read.get(), nullptr, 0, nullptr, &avail, nullptr)) {
        return false;  // every writer has gone, and nothing is left
      }
      if (avail == 0) return true;
      OVERLAPPED ov{};
      ov.hEvent = pulled.get();
      DWORD n = 0;
      const DWORD want = avail < sizeof chunk ? avail : static_cast<DWORD>(sizeof chunk);
      if (!::ReadFile(read.get(), chunk, want, nullptr, &ov) &&
          ::GetLastError() != ERROR_IO_PENDING) {
        return false;
      }
      if (!::GetOverlappedResult(read.get(), &ov, &n, TRUE)) return false;
      out.append(chunk, n);
    }
  }

  void close_pipe() override { read.reset(); }

  void restore_stdio() override {
    point(saved_out, kStdoutFd, STD_OUTPUT_HANDLE);
    point(saved_err, kStderrFd, STD_ERROR_HANDLE);
    close_fd(saved_out);
    close_fd(saved_err);
  }

  void wake_drain() override { ::SetEvent(stop_event.get()); }

  // Waits for data with a zero-byte read, which takes nothing out of the
  // pipe, then pulls it in under the lock that mark() also takes.
  void drain_loop() {
    try {
      while (!ended()) {
        OVERLAPPED ov{};
        ov.hEvent = ready.get();
        char none = 0;
        if (!::ReadFile(read.get(), &none, 0, nullptr, &ov) &&
            ::GetLastError() != ERROR_IO_PENDING) {
          pull();
          end();
          break;
        }
        const HANDLE waits[2] = {stop_event.get(), ready.get()};
        const DWORD r = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (r != WAIT_OBJECT_0 + 1) ::CancelIoEx(read.get(), &ov);
        DWORD n = 0;
        ::GetOverlappedResult(read.get(), &ov, &n, TRUE);
        if (r != WAIT_OBJECT_0 + 1) return;
        pull();
      }
      ::WaitForSingleObject(stop_event.get(), INFINITE);
    } catch (...) {
      // Out of memory for the buffer: stop draining; stop() still restores.
    }
  }
};

}  // namespace

IoResult<std::unique_ptr<StdioCapture>> StdioCapture::start() {
  flush_std_streams();
  auto s = std::make_unique<WinState>();
  auto fail = [&](IoError e) {
    close_fd(s->saved_out);
    close_fd(s->saved_err);
    return err(std::move(e));
  };
  s->saved_out = ::_dup(kStdoutFd);
  if (s->saved_out < 0) return fail(IoError(IoKind::kOther, "standard output is not open"));
  s->saved_err = ::_dup(kStderrFd);
  if (s->saved_err < 0) return fail(IoError(IoKind::kOther, "standard error is not open"));

  static std::atomic<uint64_t> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\qor-stdio-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(counter.fetch_add(1));
  auto security = win32::OwnerOnlySecurity::create();
  if (!security) return fail(std::move(security).error());
  s->read.reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
      security->attributes()));
  if (!s->read.valid()) return fail(win32::last_error("capture pipe"));
  win32::Handle write(
      ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!write.valid()) return fail(win32::last_error("capture pipe"));
  for (win32::Handle* e : {&s->ready, &s->pulled, &s->stop_event}) {
    e->reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!e->valid()) return fail(win32::last_error("capture event"));
  }
  const int write_fd =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(write.get()), _O_WRONLY | _O_BINARY);
  if (write_fd < 0) return fail(IoError(IoKind::kOther, "capture pipe: no descriptor for it"));
  write.release();  // write_fd owns it now

  try {
    WinState* raw = s.get();
    s->drain = std::thread([raw] { raw->drain_loop(); });
  } catch (const std::system_error&) {
    ::_close(write_fd);
    return fail(IoError(IoKind::kOther, "capture thread could not be started"));
  }

  // From here on both descriptors and both handles feed the pipe; the
  // duplicates that _dup2 makes are inheritable, so children write there too.
  point(write_fd, kStdoutFd, STD_OUTPUT_HANDLE);
  point(write_fd, kStderrFd, STD_ERROR_HANDLE);
  ::_close(write_fd);
  return std::unique_ptr<StdioCapture>(new StdioCapture(std::move(s)));
}

IoResult<OutputHandle> OutputHandle::duplicate(int fd) {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  HANDLE copy = nullptr;
  if (h == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return err(win32::last_error("duplicate output"));
  }
  return OutputHandle(copy);
}

OutputHandle::OutputHandle(OutputHandle&& other) noexcept : handle_(other.handle_) {
  other.handle_ = nullptr;
}

OutputHandle& OutputHandle::operator=(OutputHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

OutputHandle::~OutputHandle() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

IoResult<void> OutputHandle::write_all(std::string_view text) const {
  while (!text.empty()) {
    const DWORD chunk = text.size() < (1u << 30) ? static_cast<DWORD>(text.size()) : (1u << 30);
    DWORD n = 0;
    if (!::WriteFile(handle_, text.data(), chunk, &n, nullptr)) {
      return err(win32::last_error("write output"));
    }
    text.remove_prefix(n);
  }
  return {};
}

}  // namespace qor::platform
