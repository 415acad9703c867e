#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "common/deadline.h"
#include "platform/peer_rule.h"
#include "platform/token.h"

namespace qor::platform {
namespace {

constexpr auto kResourcePause = std::chrono::milliseconds(20);

// The abstract address of `name`: a leading NUL, then the name; the length
// covers exactly those bytes, so no padding becomes part of the name.
IoResult<socklen_t> abstract_address(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (name.empty() || name.size() + 1 > sizeof addr.sun_path) {
    return err(IoError(IoKind::kInvalidData,
                       "invalid local socket name of " + std::to_string(name.size()) + " bytes"));
  }
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// The user at the other end of `fd`.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return std::nullopt;
  }
  return cred.uid;
}

// Whether the user at the other end of `fd` passes the peer rule.
bool peer_passes(int fd, PeerSide side) {
  const std::optional<uid_t> uid = peer_uid(fd);
  if (!uid) return false;
  PeerUser peer;
  peer.ours = *uid == ::geteuid();
  peer.system = *uid == 0;
  peer.runs_as = [uid = *uid](const Token& t) { return t.uid == uid; };
  return peer_allowed(side, peer, system_token_services());
}

IoError errno_error(int e, std::string_view what, const std::string& name) {
  std::string msg(what);
  msg += " ";
  msg += name;
  return IoError::from_errno(e, msg);
}

// Shuts down our write side and waits until the peer has closed its end (we
// read end of stream), for at most `within`. A peer never answers a one-way
// request: a first byte kRefusedByte before the end is its refusal; the end
// of stream says the rest (kTakenByte adds nothing to it here). The deadline
// ends the wait on every path: a peer that keeps sending, or signals that
// keep interrupting the poll, do not extend it.
IoResult<void> wait_for_peer_close(int fd, std::chrono::milliseconds within) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + within;
  char verdict = 0;  // the first byte the peer sent, if any
  char scratch[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, millis_left(deadline));
    if (r < 0 && errno != EINTR) return err(IoError::from_errno(errno, "local socket close"));
    if (r > 0) {
      const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0 && verdict == 0) verdict = scratch[0];
      if (verdict == kRefusedByte && (n == 0 || (n < 0 && errno == ECONNRESET))) {
        return err(IoError(IoKind::kConnectionRefused,
                           "local socket close: the peer refused what was written"));
      }
      if (n == 0) return {};  // it read it all and closed, as a taken byte also says
      // ECONNRESET: the peer closed with bytes of ours still unread, which a
      // byte that said taken before does not cover.
      if (n < 0 && errno == ECONNRESET) {
        return err(
            IoError(IoKind::kBrokenPipe,
                    "local socket close: the peer closed without reading all that was written",
                    ECONNRESET));
      }
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        return err(IoError::from_errno(errno, "local socket close"));
      }
    }
    if (past(deadline)) {
      return err(IoError(IoKind::kTimedOut, "local socket close: the peer did not close within " +
                                                duration_text(within)));
    }
  }
}

IoError timed_out_read(std::chrono::milliseconds limit) {
  return IoError(IoKind::kTimedOut,
                 "local socket read: nothing came within " + duration_text(limit));
}

}  // namespace

// What clones of one connection share: whether any of them wrote, how many
// are still open (only the last one closes the connection for real), and
// whether it is a server's end (set at accept, before any clone exists).
struct LocalStream::Shared {
  std::atomic<bool> wrote{false};
  std::atomic<int> open{1};
  bool accepted = false;
};

LocalStream::LocalStream(int fd) : fd_(fd), shared_(std::make_shared<Shared>()) {}

LocalStream::~LocalStream() { close_now(); }

LocalStream::LocalStream(LocalStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), shared_(std::move(other.shared_)) {}

LocalStream& LocalStream::operator=(LocalStream&& other) noexcept {
  if (this != &other) {
    close_now();
    fd_ = std::exchange(other.fd_, -1);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

bool LocalStream::is_open() const { return fd_ >= 0; }

void LocalStream::close_now() {
  if (fd_ < 0) return;
  const bool last = shared_->open.fetch_sub(1) == 1;
  // Only a client waits for its peer to confirm a close: a server's stream
  // that waited on its clients would let them hold its connection places.
  if (last && shared_->wrote.load() && !shared_->accepted) {
    (void)wait_for_peer_close(fd_, kOneWayCloseWithin);
  }
  ::close(fd_);
  fd_ = -1;
  shared_.reset();
}

IoResult<size_t> LocalStream::read_some(char* buf, size_t n) {
  for (;;) {
    const ssize_t r = ::recv(fd_, buf, n, 0);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno == EINTR) continue;
    return err(IoError::from_errno(errno, "local socket read"));
  }
}

IoResult<LocalStream::Peeked> LocalStream::peek(char* buf, size_t n) {
  if (fd_ < 0) return err(IoError(IoKind::kOther, "local socket peek: stream is closed"));
  for (;;) {
    const ssize_t r = ::recv(fd_, buf, n, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0) return Peeked{static_cast<size_t>(r), false};
    if (r == 0 && n > 0) return Peeked{0, true};
    if (r == 0 || errno == EAGAIN) return Peeked{};
    if (errno == ECONNRESET) return Peeked{0, true};
    if (errno != EINTR) return err(IoError::from_errno(errno, "local socket peek"));
  }
}

IoResult<size_t> LocalStream::read_some_within(char* buf, size_t n,
                                               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, millis_left(deadline));
    if (r < 0 && errno != EINTR) return err(IoError::from_errno(errno, "local socket read"));
    if (r > 0) return read_some(buf, n);
    if (past(deadline)) return err(timed_out_read(limit));
  }
}

IoResult<void> LocalStream::write_all(const char* buf, size_t n,
                                      std::chrono::milliseconds progress_within) {
  if (n > 0 && shared_) shared_->wrote.store(true);
  // Bytes that go out start the bound again; a signal does not.
  auto deadline = std::chrono::steady_clock::now() + progress_within;
  while (n > 0) {
    const ssize_t r = ::send(fd_, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      buf += r;
      n -= static_cast<size_t>(r);
      deadline = std::chrono::steady_clock::now() + progress_within;
      continue;
    }
    if (r < 0 && errno != EINTR && errno != EAGAIN) {
      return err(IoError::from_errno(errno, "local socket write"));
    }
    if (r < 0 && errno == EAGAIN) {
      // The buffer is full: wait for the peer to make room, within the bound.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, millis_left(deadline)) < 0 && errno != EINTR) {
        return err(IoError::from_errno(errno, "local socket write"));
      }
    }
    if (past(deadline)) {
      return err(IoError(IoKind::kTimedOut, "local socket write: the peer read nothing for " +
                                                duration_text(progress_within)));
    }
  }
  return {};
}

IoResult<void> LocalStream::finish_one_way(std::chrono::milliseconds within) {
  if (fd_ < 0) return err(IoError(IoKind::kOther, "local socket close: stream is closed"));
  IoResult<void> closed = wait_for_peer_close(fd_, within);
  abandon();
  return closed;
}

void LocalStream::abandon() {
  if (shared_) shared_->wrote.store(false);
  close_now();
}

// One byte where a one-way request is never answered: its client's close
// wait sees it before the end of stream. Never waits: a client already gone,
// or one whose buffer is full of answers it did not read, goes without it
// and learns what the end of stream or the reset says.
void LocalStream::close_unread() {
  if (fd_ >= 0) (void)::send(fd_, &kRefusedByte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  abandon();
}

void LocalStream::close_taken() {
  if (fd_ >= 0) (void)::send(fd_, &kTakenByte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  abandon();
}

void LocalStream::shutdown_write() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

IoResult<LocalStream> LocalStream::try_clone() {
  if (fd_ < 0) return err(IoError(IoKind::kOther, "local socket clone: stream is closed"));
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return err(IoError::from_errno(errno, "local socket clone"));
  LocalStream clone;
  clone.fd_ = fd;
  clone.shared_ = shared_;
  shared_->open.fetch_add(1);
  return clone;
}

LocalListener::LocalListener() = default;

LocalListener::~LocalListener() {
  if (fd_ >= 0) ::close(fd_);
}

LocalListener::LocalListener(LocalListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), clock_(other.clock_) {}

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    clock_ = other.clock_;
  }
  return *this;
}

// UBSan's type check of the clock call below probes memory through a pipe,
// and this path runs when no descriptor is left for one: it would report the
// clock as an invalid object. Not checking that one call is the way out.
__attribute__((no_sanitize("vptr"))) IoResult<LocalStream> LocalListener::accept() {
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory for now (a flood of clients): the
        // connection waits in the backlog until some are freed. Returning
        // the error would end the service for good.
        clock_->sleep_for(kResourcePause);
        continue;
      }
      return err(IoError::from_errno(errno, "local socket accept"));
    }
    if (!peer_passes(fd, PeerSide::kListener)) {
      ::close(fd);  // another user's connection: closed unread
      continue;
    }
    LocalStream stream(fd);
    stream.shared_->accepted = true;
    return stream;
  }
}

IoResult<LocalListener> bind_local(const std::string& name) {
  sockaddr_un addr;
  auto len = abstract_address(name, addr);
  if (!len) return err(len.error());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err(errno_error(errno, "socket for", name));
  LocalListener listener(fd);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len.value()) != 0) {
    return err(errno_error(errno, "bind local socket", name));
  }
  if (::listen(fd, SOMAXCONN) != 0) return err(errno_error(errno, "listen on", name));
  return listener;
}

IoResult<LocalStream> connect_local(const std::string& name, std::chrono::milliseconds within) {
  sockaddr_un addr;
  auto len = abstract_address(name, addr);
  if (!len) return err(len.error());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err(errno_error(errno, "socket for", name));
  LocalStream stream(fd);
  // A connect to a full queue waits for room as long as the send time-out
  // lets it, woken as soon as the listener accepts, then fails with EAGAIN.
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const int left = std::max(millis_left(deadline), 1);
    const timeval tv{left / 1000, (left % 1000) * 1000};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
      return err(errno_error(errno, "connect to local socket", name));
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len.value()) == 0) break;
    if (errno == EINTR && !past(deadline)) continue;  // on with the time left
    if (errno == EISCONN) break;                      // an interrupted connect that completed
    const int e = errno;
    if (e == EAGAIN || e == EINTR) {
      return err(IoError(IoKind::kTimedOut,
                         "connect to local socket " + name +
                             ": the listener took no connection within " + duration_text(within) +
                             " (its queue is full)",
                         e));
    }
    IoError error = errno_error(e, "connect to local socket", name);
    // An abstract name without a listener refuses; report it as the name
    // not being found, as a missing pipe would be.
    if (e == ECONNREFUSED) error.kind = IoKind::kNotFound;
    return err(std::move(error));
  }
  if (!peer_passes(fd, PeerSide::kClient)) {
    return err(IoError(IoKind::kPermissionDenied,
                       "connect to local socket " + name + ": listener belongs to another user"));
  }
  return stream;
}

IoResult<NameHolder> local_name_holder(const std::string& name) {
  sockaddr_un addr;
  auto len = abstract_address(name, addr);
  if (!len) return err(len.error());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return err(errno_error(errno, "socket for", name));
  LocalStream probe(fd);  // wrote nothing: closes without a wait
  int r = 0;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len.value());
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno;
    IoError error = errno_error(e, "probe local socket", name);
    if (e == ECONNREFUSED) error.kind = IoKind::kNotFound;
    return err(std::move(error));
  }
  // The listener's credentials come with the connection, accepted or not.
  const std::optional<uid_t> uid = peer_uid(fd);
  if (!uid) return err(errno_error(errno, "probe local socket", name));
  NameHolder holder;
  holder.other_user = !peer_passes(fd, PeerSide::kClient);
  holder.user = "uid " + std::to_string(*uid);
  return holder;
}

IoResult<std::pair<LocalStream, LocalStream>> local_stream_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return err(IoError::from_errno(errno, "socketpair"));
  }
  return std::pair<LocalStream, LocalStream>(LocalStream(fds[0]), LocalStream(fds[1]));
}

}  // namespace qor::platform
