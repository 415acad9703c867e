#include "platform/local_socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/deadline.h"
#include "platform/diag.h"
#include "platform/peer_rule.h"
#include "platform/token.h"
#include "platform/win32.h"

namespace qor::platform {
namespace {

// Waits for a peer that may legitimately take its time (a read for the next
// request, an accept for the next client) look again at the pipe this often,
// so that a completion whose wake-up got lost is still seen.
constexpr DWORD kRecheckMs = 1000;
// The most a read may wait for bytes known to be there, and a cancelled
// call may take to end.
constexpr DWORD kIoBoundMs = 60000;
// No bound: a read that waits for the peer's next bytes.
constexpr DWORD kNoBound = INFINITE;
constexpr auto kResourcePause = std::chrono::milliseconds(20);
// A verdict byte (close_unread, close_taken) goes into a pipe whose client
// read all it was sent, so its write completes at once; a client that
// filled the pipe with answers it did not read is not waited on longer.
constexpr DWORD kVerdictWriteMs = 100;
constexpr DWORD kBufferSize = 65536;
constexpr size_t kMaxPipePath = 256;  // characters, \\.\pipe\ included
constexpr DWORD kPipeMode =
    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;

IoResult<std::wstring> pipe_path(const std::string& name) {
  std::wstring path = L"\\\\.\\pipe\\" + win32::wide(name);
  if (name.empty() || name.find_first_of(std::string("\\\0", 2)) != std::string::npos ||
      path.size() > kMaxPipePath) {
    return err(IoError(IoKind::kInvalidData,
                       "invalid local socket name of " + std::to_string(name.size()) + " bytes"));
  }
  return path;
}

// A new instance of the pipe `path`, waiting for a client. The first one of
// a listener claims the name.
win32::Handle create_instance(const std::wstring& path, SECURITY_ATTRIBUTES* security, bool first) {
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  return win32::Handle(::CreateNamedPipeW(path.c_str(), open_mode, kPipeMode,
                                          PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0,
                                          security));
}

bool is_resource_shortage(DWORD code) {
  return code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY ||
         code == ERROR_NO_SYSTEM_RESOURCES || code == ERROR_TOO_MANY_OPEN_FILES;
}

// This process's user. A process token's user never changes, so it is kept
// once read: each look-up costs several calls to the system (under Wine, each
// a round trip to its server). Only a look-up that worked is kept: one that
// failed would fail every peer check from then on.
std::optional<win32::Sid> own_user() {
  static std::mutex& mu = *new std::mutex;
  static std::optional<win32::Sid>& kept = *new std::optional<win32::Sid>;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (kept) return kept;
  }
  std::optional<win32::Sid> user = win32::current_user();
  if (user) {
    std::lock_guard<std::mutex> lock(mu);
    kept = user;
  }
  return user;
}

// Whether the user of the process `pid` at the other end passes the peer
// rule. A process that cannot be opened, or whose token cannot be read, has
// no user we could accept. A peer in this very process runs as we do.
bool peer_passes(DWORD pid, PeerSide side) {
  const std::optional<win32::Sid> user =
      pid == ::GetCurrentProcessId() ? own_user() : win32::process_user(pid);
  if (!user) return false;
  PeerUser peer;
  peer.ours = user == own_user();
  peer.system = win32::is_system(*user);
  peer.runs_as = [&user](const Token& t) { return win32::token_user(t.handle()) == user; };
  return peer_allowed(side, peer, system_token_services());
}

void CALLBACK cancel_flush(void* thread, BOOLEAN) { ::CancelSynchronousIo(thread); }

// Waits until the peer has read everything written on `pipe` (or closed its
// end), for at most `within`: a timer cancels the flush after that. It
// cancels again every kRecheckMs, in case the first one came before the
// flush had begun (a thread held off the processor that long).
IoResult<void> flush_bounded(HANDLE pipe, std::chrono::milliseconds within) {
  win32::Handle self(::OpenThread(THREAD_TERMINATE, FALSE, ::GetCurrentThreadId()));
  if (!self.valid()) return err(win32::last_error("local socket close"));
  HANDLE timer = nullptr;
  if (!::CreateTimerQueueTimer(&timer, nullptr, cancel_flush, self.get(), win32::wait_ms(within),
                               kRecheckMs, WT_EXECUTEDEFAULT)) {
    return err(win32::last_error("local socket close"));
  }
  const bool flushed = ::FlushFileBuffers(pipe) != FALSE;
  const DWORD code = flushed ? 0 : ::GetLastError();
  // Waits for a callback that has started: it cannot cancel a later call.
  ::DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
  if (flushed) return {};
  if (code == ERROR_OPERATION_ABORTED) {
    return err(IoError(
        IoKind::kTimedOut,
        "local socket close: the peer did not read it all within " + duration_text(within)));
  }
  if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED) {
    return err(IoError(IoKind::kBrokenPipe,
                       "local socket close: the peer closed without reading all that was written",
                       static_cast<int>(code)));
  }
  return err(win32::error(code, "local socket close"));
}

}  // namespace

// One connection, shared by the clones of a stream. The pipe handle is
// closed once the connection is shut down and no clone is inside a read or
// write on it, so that no call ever uses a closed (and perhaps reused)
// handle.
struct LocalStream::Shared {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  win32::Handle shut_event;  // manual reset; set when the connection ends
  std::atomic<bool> wrote{false};
  std::atomic<int> open{1};  // clones not yet destroyed
  // Bytes that the last read handed out but left in the pipe (see read_some).
  std::atomic<DWORD> unconsumed{0};
  // Accepted by a listener: a server's stream, whose close never waits on
  // its client (set before the stream is handed out).
  bool server = false;

  std::mutex mu;
  int busy = 0;  // reads and writes in progress
  bool shut = false;
  bool closed = false;

  ~Shared() {
    if (!closed) ::CloseHandle(pipe);
  }

  bool enter() {
    std::lock_guard<std::mutex> lock(mu);
    if (shut) return false;
    ++busy;
    return true;
  }

  void leave() {
    std::lock_guard<std::mutex> lock(mu);
    --busy;
    close_if_idle();
  }

  // Ends the connection: I/O in progress on other clones is cancelled, the
  // handle closed as soon as the last of it has returned.
  void shut_down() {
    std::lock_guard<std::mutex> lock(mu);
    if (shut) return;
    shut = true;
    ::SetEvent(shut_event.get());
    close_if_idle();
  }

  void close_if_idle() {
    if (shut && busy == 0 && !closed) {
      ::CloseHandle(pipe);
      closed = true;
    }
  }
};

namespace {

struct IoOutcome {
  bool ok = false;
  DWORD bytes = 0;
  DWORD code = 0;
  bool shut = false;       // the connection had ended
  bool timed_out = false;  // given up after kIoBoundMs
};

// The end of a cancelled call: the system must still write its outcome into
// `ov` (on the caller's stack), so it is waited for, boundedly; a call that
// outlives its cancellation leaves nothing safe to do but stop.
bool finish_cancelled(HANDLE pipe, OVERLAPPED& ov, DWORD& bytes) {
  if (::WaitForSingleObject(ov.hEvent, kIoBoundMs) != WAIT_OBJECT_0) {
    write_diag_line("local socket: a cancelled pipe call did not end within " +
                    std::to_string(kIoBoundMs / 1000) + " s");
    std::abort();
  }
  return ::GetOverlappedResult(pipe, &ov, &bytes, FALSE) != FALSE;
}

// Whether the pipe holds bytes or has ended: a read of zero bytes still
// waiting then should have returned.
bool readable(HANDLE pipe) {
  DWORD avail = 0;
  if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return true;
  return avail > 0;
}

// One overlapped read or write on this clone's event. It waits for the call
// to finish, or for the connection to be shut down, which cancels it, or
// for `bound_ms` to pass (kNoBound: no limit), which cancels it as timed
// out. `zero_read` marks the read of zero bytes that waits for the peer's
// next bytes: it looks at the pipe every kRecheckMs in case its wake-up was
// lost.
IoOutcome transfer(LocalStream::Shared& s, HANDLE event, bool write, char* buf, DWORD n,
                   DWORD bound_ms, bool zero_read = false) {
  IoOutcome out;
  if (!s.enter()) {
    out.shut = true;
    return out;
  }
  OVERLAPPED ov{};
  ov.hEvent = event;
  BOOL ok =
      write ? ::WriteFile(s.pipe, buf, n, nullptr, &ov) : ::ReadFile(s.pipe, buf, n, nullptr, &ov);
  out.code = ok ? 0 : ::GetLastError();
  if (ok || out.code == ERROR_IO_PENDING) {
    const HANDLE waits[2] = {event, s.shut_event.get()};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    DWORD woke = WAIT_TIMEOUT;
    bool expired = false;
    for (;;) {
      DWORD wait = kRecheckMs;
      if (bound_ms != kNoBound) {
        if (past(deadline)) {
          expired = true;
          break;
        }
        wait = std::min(wait, win32::wait_ms(deadline));
      }
      woke = ::WaitForMultipleObjects(2, waits, FALSE, wait);
      if (woke != WAIT_TIMEOUT) break;
      if (zero_read && readable(s.pipe)) break;
    }
    if (woke == WAIT_OBJECT_0) {
      ok = ::GetOverlappedResult(s.pipe, &ov, &out.bytes, FALSE);
    } else {
      ::CancelIoEx(s.pipe, &ov);
      ok = finish_cancelled(s.pipe, ov, out.bytes);
      // A lost wake-up of a read of zero bytes: the caller looks again.
      if (!ok && woke == WAIT_TIMEOUT && !expired && zero_read) ok = TRUE;
      out.timed_out = !ok && expired;
    }
    out.code = ok ? 0 : ::GetLastError();
  }
  out.ok = ok != FALSE;
  out.shut = !out.ok && !out.timed_out && out.code == ERROR_OPERATION_ABORTED;
  s.leave();
  return out;
}

IoError timed_out(const char* what, std::chrono::milliseconds bound) {
  return IoError(IoKind::kTimedOut, std::string("local socket ") + what + ": no progress within " +
                                        duration_text(bound));
}

// Copies up to `n` bytes that the pipe holds into `buf` without taking them
// out of it; 0 bytes when it holds none.
IoOutcome peek_pipe(LocalStream::Shared& s, char* buf, DWORD n) {
  IoOutcome out;
  if (!s.enter()) {
    out.shut = true;
    return out;
  }
  out.ok = ::PeekNamedPipe(s.pipe, buf, n, &out.bytes, nullptr, nullptr) != FALSE;
  out.code = out.ok ? 0 : ::GetLastError();
  s.leave();
  return out;
}

// Takes the bytes that the last read handed out out of the pipe. They are
// there already, so this never waits on the peer; kIoBoundMs bounds it all.
void consume(LocalStream::Shared& s, HANDLE event) {
  DWORD left = s.unconsumed.exchange(0);
  if (left == 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoBoundMs);
  char scratch[4096];
  while (left > 0 && !past(deadline)) {
    const IoOutcome r = transfer(s, event, false, scratch, std::min<DWORD>(left, sizeof scratch),
                                 win32::wait_ms(deadline));
    if (!r.ok || r.bytes == 0) return;
    left -= r.bytes;
  }
}

bool is_end(const IoOutcome& r) {
  return r.shut || r.code == ERROR_BROKEN_PIPE || r.code == ERROR_PIPE_NOT_CONNECTED;
}

// The end of a client's one-way close: what the server's verdict byte says,
// when the first byte it sent is one, else what the flush said. The byte is
// looked at whatever the flush returned, which cannot be trusted to tell
// either way once the server has closed.
IoResult<void> one_way_verdict(LocalStream::Shared& s, IoResult<void> flushed) {
  char byte = 0;
  const IoOutcome got = peek_pipe(s, &byte, 1);
  if (!got.ok || got.bytes == 0) return flushed;
  if (byte == kTakenByte) return {};
  if (byte == kRefusedByte) {
    return err(IoError(IoKind::kConnectionRefused,
                       "local socket close: the peer refused what was written"));
  }
  return flushed;  // a peer that talks on gives no verdict
}

// A server's verdict byte, never waited for long (kVerdictWriteMs).
void send_verdict(LocalStream::Shared& s, HANDLE event, char verdict) {
  (void)transfer(s, event, true, &verdict, 1, kVerdictWriteMs);
}

}  // namespace

IoResult<LocalStream> LocalStream::adopt(void* pipe) {
  auto shared = std::make_shared<Shared>();
  shared->pipe = pipe;
  shared->shut_event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!shared->shut_event.valid() || event == nullptr) {
    if (event != nullptr) ::CloseHandle(event);
    return err(win32::last_error("local socket event"));  // `shared` closes the pipe
  }
  LocalStream s;
  s.event_ = event;
  s.shared_ = std::move(shared);
  return s;
}

LocalStream::~LocalStream() { close_now(); }

LocalStream::LocalStream(LocalStream&& other) noexcept
    : event_(std::exchange(other.event_, nullptr)), shared_(std::move(other.shared_)) {}

LocalStream& LocalStream::operator=(LocalStream&& other) noexcept {
  if (this != &other) {
    close_now();
    event_ = std::exchange(other.event_, nullptr);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

bool LocalStream::is_open() const { return shared_ != nullptr; }

// The last clone's close takes what the last read handed out (so that the
// peer's own close wait sees it read), and a client's then waits, boundedly,
// until the server has read what it wrote. A server's stream closes at
// once: a client that reads nothing, or writes on, must not hold it.
void LocalStream::close_now() {
  if (!shared_) return;
  if (shared_->open.fetch_sub(1) == 1) {
    consume(*shared_, event_);
    if (shared_->wrote.load() && !shared_->server && shared_->enter()) {
      (void)flush_bounded(shared_->pipe, kOneWayCloseWithin);
      shared_->leave();
    }
    shared_->shut_down();
  }
  ::CloseHandle(event_);
  event_ = nullptr;
  shared_.reset();
}

// A read hands out bytes that it only copies, and takes them out of the pipe
// at the next read (or the close). A writer that waits at its close until
// the pipe is empty so goes on only once the reader has asked for more:
// done with what came before, as a server is before it reads the next
// request. The one-way requests keep their order this way.
IoResult<size_t> LocalStream::read_some(char* buf, size_t n) {
  return read_until(buf, n, std::nullopt);
}

IoResult<LocalStream::Peeked> LocalStream::peek(char* buf, size_t n) {
  if (!shared_) return err(IoError(IoKind::kOther, "local socket peek: stream is closed"));
  consume(*shared_, event_);
  const IoOutcome got =
      peek_pipe(*shared_, buf, static_cast<DWORD>(std::min<size_t>(n, kBufferSize)));
  if (got.ok) return Peeked{got.bytes, false};
  if (is_end(got)) return Peeked{0, true};
  return err(win32::error(got.code, "local socket peek"));
}

IoResult<size_t> LocalStream::read_some_within(char* buf, size_t n,
                                               std::chrono::milliseconds limit) {
  return read_until(buf, n, std::chrono::steady_clock::now() + limit, limit);
}

// read_some, waiting for the first byte until `deadline` (none: for ever).
IoResult<size_t> LocalStream::read_until(
    char* buf, size_t n, std::optional<std::chrono::steady_clock::time_point> deadline,
    std::chrono::milliseconds limit) {
  if (!shared_) return err(IoError(IoKind::kOther, "local socket read: stream is closed"));
  Shared& s = *shared_;
  consume(s, event_);
  const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, kBufferSize));
  if (chunk == 0) return size_t{0};
  for (;;) {
    const IoOutcome got = peek_pipe(s, buf, chunk);
    if (got.ok && got.bytes > 0) {
      s.unconsumed.store(got.bytes);
      return static_cast<size_t>(got.bytes);
    }
    // The peer's close is seen before the deadline is: a read that may not
    // wait at all must still tell a gone peer from a silent one.
    if (!got.ok) {
      if (is_end(got)) return size_t{0};
      return err(win32::error(got.code, "local socket read"));
    }
    DWORD bound = kNoBound;
    if (deadline) {
      const auto left = time_left(*deadline);
      if (left.count() <= 0) {
        return err(IoError(IoKind::kTimedOut,
                           "local socket read: nothing came within " + duration_text(limit)));
      }
      bound = win32::wait_ms(left);
    }
    // Nothing there yet: a read of zero bytes waits for data, taking none.
    const IoOutcome r = transfer(s, event_, false, buf, 0, bound, true);
    if (r.ok) continue;
    // The peer closed, or this connection was shut down: end of stream.
    if (is_end(r)) return size_t{0};
    if (r.timed_out) continue;  // the deadline above says so
    return err(win32::error(r.code, "local socket read"));
  }
}

// Written a pipe buffer at a time: a write completes once its bytes fit in
// the pipe, so each one finishing is progress, and the bound applies to it.
IoResult<void> LocalStream::write_all(const char* buf, size_t n,
                                      std::chrono::milliseconds progress_within) {
  if (!shared_) return err(IoError(IoKind::kOther, "local socket write: stream is closed"));
  if (n > 0) shared_->wrote.store(true);
  while (n > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, kBufferSize));
    const IoOutcome r = transfer(*shared_, event_, true, const_cast<char*>(buf), chunk,
                                 win32::wait_ms(progress_within));
    if (!r.ok) {
      if (r.shut) {
        return err(
            IoError(IoKind::kBrokenPipe, "local socket write: the connection was shut down"));
      }
      if (r.timed_out) return err(timed_out("write", progress_within));
      return err(win32::error(r.code, "local socket write"));
    }
    buf += r.bytes;
    n -= r.bytes;
  }
  return {};
}

IoResult<void> LocalStream::finish_one_way(std::chrono::milliseconds within) {
  if (!shared_) return err(IoError(IoKind::kOther, "local socket close: stream is closed"));
  IoResult<void> closed;
  consume(*shared_, event_);
  if (shared_->enter()) {
    IoResult<void> flushed = flush_bounded(shared_->pipe, within);
    shared_->leave();
    closed = one_way_verdict(*shared_, std::move(flushed));
  } else {
    closed = err(IoError(IoKind::kBrokenPipe, "local socket close: the connection was shut down"));
  }
  abandon();
  return closed;
}

void LocalStream::abandon() {
  if (shared_) shared_->wrote.store(false);
  close_now();
}

void LocalStream::close_unread() {
  if (shared_) {
    shared_->unconsumed.store(0);  // not taken at the close
    send_verdict(*shared_, event_, kRefusedByte);
  }
  abandon();
}

void LocalStream::close_taken() {
  if (shared_) send_verdict(*shared_, event_, kTakenByte);
  abandon();
}

void LocalStream::shutdown_write() {
  if (shared_) shared_->shut_down();
}

IoResult<LocalStream> LocalStream::try_clone() {
  if (!shared_) return err(IoError(IoKind::kOther, "local socket clone: stream is closed"));
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return err(win32::last_error("local socket clone"));
  LocalStream clone;
  clone.event_ = event;
  clone.shared_ = shared_;
  shared_->open.fetch_add(1);
  return clone;
}

struct LocalListener::Pending {
  std::string name;
  std::wstring path;
  win32::OwnerOnlySecurity security;
  win32::Handle instance;  // the instance waiting for the next client
  win32::Handle event;     // signals its connection
};

LocalListener::LocalListener() = default;
LocalListener::LocalListener(std::unique_ptr<Pending> pending) : pending_(std::move(pending)) {}
LocalListener::~LocalListener() = default;
LocalListener::LocalListener(LocalListener&& other) noexcept = default;
LocalListener& LocalListener::operator=(LocalListener&& other) noexcept = default;

IoResult<LocalStream> LocalListener::accept() {
  if (!pending_) return err(IoError(IoKind::kOther, "local socket accept: listener is closed"));
  Pending& p = *pending_;
  for (;;) {
    if (!p.instance.valid()) {
      p.instance = create_instance(p.path, p.security.attributes(), false);
      if (!p.instance.valid()) {
        const DWORD code = ::GetLastError();
        if (!is_resource_shortage(code)) {
          return err(win32::error(code, "create an instance of local socket " + p.name));
        }
        // Out of handles or memory for now (a flood of clients): waiting
        // keeps the service; returning the error would end it for good.
        std::this_thread::sleep_for(kResourcePause);
        continue;
      }
    }
    OVERLAPPED ov{};
    ov.hEvent = p.event.get();
    BOOL ok = ::ConnectNamedPipe(p.instance.get(), &ov);
    DWORD code = ok ? 0 : ::GetLastError();
    if (!ok && code == ERROR_IO_PENDING) {
      // The next client may take any time to come. Every kRecheckMs the
      // instance is looked at: one that a client has reached (a peek works
      // or finds the client gone) was connected though no wake-up came.
      DWORD ignored = 0;
      bool lost = false;
      while (::WaitForSingleObject(p.event.get(), kRecheckMs) == WAIT_TIMEOUT) {
        DWORD avail = 0;
        if (::PeekNamedPipe(p.instance.get(), nullptr, 0, nullptr, &avail, nullptr) ||
            ::GetLastError() == ERROR_BROKEN_PIPE) {
          lost = true;
          ::CancelIoEx(p.instance.get(), &ov);
          break;
        }
      }
      ok = lost ? finish_cancelled(p.instance.get(), ov, ignored)
                : ::GetOverlappedResult(p.instance.get(), &ov, &ignored, FALSE);
      code = ok ? 0 : ::GetLastError();
      if (lost) ok = TRUE;
    }
    if (!ok && (code == ERROR_PIPE_CONNECTED || code == ERROR_NO_DATA)) {
      // The client came before the call, and may have gone again: what it
      // wrote is still there to read, and a wake-up connection of our own
      // must still make accept return, as a connection in a backlog would.
      ok = TRUE;
    }
    // A waiting instance for the next client is made before this one is
    // handed on, so that the name never lacks one.
    win32::Handle connected = std::move(p.instance);
    p.instance = create_instance(p.path, p.security.attributes(), false);
    if (!ok) return err(win32::error(code, "accept on local socket " + p.name));
    ULONG pid = 0;
    if (!::GetNamedPipeClientProcessId(connected.get(), &pid) ||
        !peer_passes(pid, PeerSide::kListener)) {
      continue;  // another user's connection: closed unread
    }
    auto stream = LocalStream::adopt(connected.release());
    if (stream) stream->shared_->server = true;
    return stream;
  }
}

IoResult<LocalListener> bind_local(const std::string& name) {
  auto path = pipe_path(name);
  if (!path) return err(path.error());
  const IoError in_use(IoKind::kAddrInUse, "bind local socket " + name + ": the name is in use",
                       ERROR_ACCESS_DENIED);
  // A name with instances answers the wait (at once, or by timing out when
  // they are all taken). The exclusive first instance below is what settles
  // two binds at the same moment.
  if (::WaitNamedPipeW(path->c_str(), 1) || ::GetLastError() == ERROR_SEM_TIMEOUT) {
    return err(in_use);
  }
  auto security = win32::OwnerOnlySecurity::create();
  if (!security) return err(std::move(security).error());
  auto p = std::make_unique<LocalListener::Pending>(
      LocalListener::Pending{name, std::move(path).value(), std::move(security).value(),
                             win32::Handle(), win32::Handle()});
  p->instance = create_instance(p->path, p->security.attributes(), true);
  if (!p->instance.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY) return err(in_use);
    return err(win32::error(code, "bind local socket " + name));
  }
  p->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!p->event.valid()) return err(win32::last_error("bind local socket " + name));
  return LocalListener(std::move(p));
}

namespace {

// Opens the client end of the pipe `path`. Every instance taken: the busy
// kind, for the caller to wait on.
IoResult<win32::Handle> open_pipe(const std::wstring& path, const std::string& name) {
  // Identification only: the server may learn who we are, not act as us.
  win32::Handle pipe(::CreateFileW(
      path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (pipe.valid()) return pipe;
  const DWORD code = ::GetLastError();
  IoError error = win32::error(code, "connect to local socket " + name);
  if (code == ERROR_PIPE_BUSY) error.code = ERROR_PIPE_BUSY;
  return err(std::move(error));
}

}  // namespace

IoResult<LocalStream> connect_local(const std::string& name, std::chrono::milliseconds within) {
  auto path = pipe_path(name);
  if (!path) return err(path.error());
  const auto deadline = std::chrono::steady_clock::now() + within;
  win32::Handle pipe;
  for (;;) {
    auto opened = open_pipe(*path, name);
    if (opened) {
      pipe = std::move(opened).value();
      break;
    }
    if (opened.error().code != ERROR_PIPE_BUSY) return err(std::move(opened).error());
    // Every instance is taken. A listener makes its next one at once; when
    // none comes within the bound, the listener is stopped, hung or gone.
    const auto left = time_left(deadline);
    if (left.count() <= 0) {
      return err(IoError(IoKind::kTimedOut,
                         "connect to local socket " + name +
                             ": no instance of the pipe came free within " + duration_text(within) +
                             " (its listener takes no connection)",
                         ERROR_PIPE_BUSY));
    }
    // Returns once an instance is free or the wait is over: open again.
    (void)::WaitNamedPipeW(path->c_str(), std::max<DWORD>(win32::wait_ms(left), 1));
  }
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(pipe.get(), &pid) || !peer_passes(pid, PeerSide::kClient)) {
    return err(IoError(IoKind::kPermissionDenied,
                       "connect to local socket " + name + ": listener belongs to another user"));
  }
  return LocalStream::adopt(pipe.release());
}

IoResult<NameHolder> local_name_holder(const std::string& name) {
  auto path = pipe_path(name);
  if (!path) return err(path.error());
  auto opened = open_pipe(*path, name);
  if (!opened) {
    IoError e = std::move(opened).error();
    if (e.code == ERROR_PIPE_BUSY) e.kind = IoKind::kTimedOut;
    return err(std::move(e));
  }
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(opened->get(), &pid)) {
    return err(win32::last_error("probe local socket " + name));
  }
  NameHolder holder;
  holder.other_user = !peer_passes(pid, PeerSide::kClient);
  if (const std::optional<win32::Sid> user = win32::process_user(pid)) {
    holder.user = win32::sid_text(*user);
  }
  return holder;
}

IoResult<std::pair<LocalStream, LocalStream>> local_stream_pair() {
  static std::atomic<uint64_t> counter{0};
  const std::string name = "qor-pair-" + std::to_string(::GetCurrentProcessId()) + "-" +
                           std::to_string(counter.fetch_add(1));
  auto path = pipe_path(name);
  if (!path) return err(path.error());
  auto security = win32::OwnerOnlySecurity::create();
  if (!security) return err(std::move(security).error());
  win32::Handle server = create_instance(*path, security->attributes(), true);
  if (!server.valid()) return err(win32::last_error("local stream pair"));
  win32::Handle client(::CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!client.valid()) return err(win32::last_error("local stream pair"));
  OVERLAPPED ov{};
  win32::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ov.hEvent = event.get();
  if (!::ConnectNamedPipe(server.get(), &ov) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
    return err(win32::last_error("local stream pair"));
  }
  auto a = LocalStream::adopt(server.release());
  if (!a) return err(std::move(a).error());
  auto b = LocalStream::adopt(client.release());
  if (!b) return err(std::move(b).error());
  return std::pair<LocalStream, LocalStream>(std::move(a).value(), std::move(b).value());
}

}  // namespace qor::platform
