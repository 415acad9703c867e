// Local sockets: byte streams between processes of this machine, found by a
// plain name (a daemon's socket name). On POSIX a name is an abstract-namespace
// AF_UNIX stream socket; nothing appears on disk and the name is freed when
// its listener closes.
//
// Both ends check the peer's user. A listener accepts connections of its own
// user and of root and closes every other one unread. A client accepts a
// listener of its own user or of root and, when it runs elevated, of the
// desktop user it would start the daemon as (token.h); any other listener
// is refused (permission denied).
//
// One-way messages: a stream that wrote data and is then destroyed shuts down
// its write side and waits, at most 5 seconds, for the peer to close (or shut
// down) its end, so that a request written just before closing has been read
// and handled by the server before the writer goes on. Servers end a
// connection when a read fails, so the wait is short in practice.
//
// Threads: a stream or listener is used by one thread at a time. Reads and
// writes block. SIGPIPE is never raised.
#ifndef QOR_PLATFORM_LOCAL_SOCKET_H_
#define QOR_PLATFORM_LOCAL_SOCKET_H_

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "common/io_error.h"
#include "platform/clock.h"

namespace qor::platform {

// A connected byte stream. Move-only; owns its descriptor and closes it on
// destruction (after the one-way close wait above when any clone of it wrote
// data and this is the last clone open).
class LocalStream {
 public:
  LocalStream() = default;  // not connected; fd() is -1
  explicit LocalStream(int fd);
  ~LocalStream();
  LocalStream(LocalStream&& other) noexcept;
  LocalStream& operator=(LocalStream&& other) noexcept;
  LocalStream(const LocalStream&) = delete;
  LocalStream& operator=(const LocalStream&) = delete;

  // Reads at most `n` bytes; waits until at least one byte is there.
  // 0 means the peer closed (or shut down) its write side.
  IoResult<size_t> read_some(char* buf, size_t n);
  // Writes all `n` bytes, repeating partial writes.
  IoResult<void> write_all(const char* buf, size_t n);
  // Tells the peer that nothing more will be written (it reads end of stream).
  void shutdown_write();
  // A second handle on the same connection, e.g. to write from one place
  // while reading from another. Both must be destroyed to close it.
  IoResult<LocalStream> try_clone();

  int fd() const { return fd_; }

 private:
  struct Shared;
  void close_now();

  int fd_ = -1;
  std::shared_ptr<Shared> shared_;
};

// A bound, listening socket name. Move-only; closing it frees the name.
class LocalListener {
 public:
  LocalListener() = default;
  explicit LocalListener(int fd) : fd_(fd) {}
  ~LocalListener();
  LocalListener(LocalListener&& other) noexcept;
  LocalListener& operator=(LocalListener&& other) noexcept;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // Waits for the next connection from a process of this user or of root.
  // Connections of other users are closed unread and not returned. Running out of
  // descriptors or memory is waited out, not returned as an error.
  IoResult<LocalStream> accept();

  // The clock that paces accept's pauses while descriptors or memory run
  // out: the real one unless a test sets another, which must then outlive
  // every accept.
  void set_clock(Clock& clock) { clock_ = &clock; }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  Clock* clock_ = &real_clock();
};

// Binds a listener on `name`. A name already held by a live listener fails
// with the address-in-use kind.
IoResult<LocalListener> bind_local(const std::string& name);

// Connects to the listener on `name`. No listener: the not-found kind. A
// listener of a user the peer rule above refuses: the permission-denied kind.
IoResult<LocalStream> connect_local(const std::string& name);

// Two connected streams, for tests.
IoResult<std::pair<LocalStream, LocalStream>> local_stream_pair();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_LOCAL_SOCKET_H_
