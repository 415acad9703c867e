// Local sockets: byte streams between processes of this machine, found by a
// plain name (a daemon's socket name).
//
// Windows: the name is the named pipe \\.\pipe\<name>. Its instances are
// created with a security descriptor that lets only the current user and the
// system account open them, refuse remote clients, and the first is the
// exclusive first instance of its name. A listener always keeps one instance
// waiting, so that a client never finds the name missing between accepts.
// POSIX: the name is an abstract-namespace AF_UNIX stream socket; nothing
// appears on disk and the name is freed when its listener closes.
//
// Both ends check the peer's user (peer_rule.h). A listener accepts
// connections of its own user and of the system (root, the LocalSystem
// account) and closes every other one unread. A client accepts a listener of
// its own user or of the system and, when it runs elevated, of the desktop
// user it would start the daemon as (token.h); any other listener is refused
// (permission denied). The user of the peer is its token's user on Windows,
// found through the pipe's peer process id, and its uid on POSIX
// (SO_PEERCRED).
//
// One-way messages: a client's stream (one that connect_local opened) that
// wrote data and is then destroyed makes sure, waiting at most
// kOneWayCloseWithin, that a request written just before closing has
// reached the server before the writer goes on; finish_one_way does the
// same and says whether it did. Only a client waits for its peer to confirm
// a close: a stream that accept returned closes at once, whatever it wrote,
// so that no client can hold a server's connection by not closing, or by
// sending on instead of closing. POSIX shuts down its write side and waits
// for the peer to close (or shut down) its end; servers end a connection
// when a read fails, so the wait is short. Windows pipes have no half
// close: the close waits until the pipe is empty (FlushFileBuffers), and a
// read leaves the bytes it hands out in the pipe until the reader's next
// read or close, so that the writer goes on once the server is done with
// the request. A pipe keeps written data for its reader after the writer
// has closed in any case.
//
// A server that closes before its one-way client does says what became of
// the request with one byte, which the client's close wait reads before the
// end: kRefusedByte (close_unread) or kTakenByte (close_taken). On Windows
// the byte is the verdict whatever the flush returned, as a flush can fail
// on a pipe whose server closed after reading it all, and under Wine can
// succeed on one whose server closed with bytes unread.
//
// Threads: a stream or listener is used by one thread at a time; clones of
// one stream may be used by different threads. Reads and writes block, but
// no client wait is left unbounded: a connect ends within kConnectWithin, a
// write fails once it made no progress for kWriteProgressWithin (timed out),
// a read for an answer is bounded by read_some_within, and a close by its
// bound. Each bound holds on every path: a peer that keeps sending does not
// extend a close, and a signal that interrupts a wait does not start its
// bound again (the wait goes on with the time left). SIGPIPE is never
// raised. On Windows no wait is left to a single wake-up: a read (or accept)
// waits as long as the peer is silent but looks at the pipe every second.
#ifndef QOR_PLATFORM_LOCAL_SOCKET_H_
#define QOR_PLATFORM_LOCAL_SOCKET_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/io_error.h"
#include "platform/clock.h"

namespace qor::platform {

// The bounds of the waits on a peer, generous for a loaded two-core machine
// where the daemon shares the processors with its clients.
//
// A listener that takes no connection (a stopped or hung daemon whose queue
// is full, a listener that never accepts) would hold a connect for ever. A
// serving daemon accepts in microseconds; a machine too busy to run it for
// seconds still gets it done well within this.
inline constexpr std::chrono::milliseconds kConnectWithin{10000};
// A peer that reads nothing fills the connection's buffer, and a write then
// waits. A write fails once not one byte went out for this long: a daemon
// that reads at all makes room in far less. A frame that waits for its share
// of the daemon's frame budget waits for the holders, which the daemon drops
// after its stall bound (5 s) when they stop: this outlasts a few rounds of
// them, so the well-behaved client is not the one that gives up.
inline constexpr std::chrono::milliseconds kWriteProgressWithin{20000};
// The one-way close: a server handles the request and reads the end of the
// stream in microseconds, but on POSIX a connect returns once the kernel
// queued it, so this also covers the wait in a daemon's backlog while it
// serves its cap of connections (as kConnectWithin does for a busy pipe on
// Windows). It ends the wait for a server that never reads (stopped, hung).
inline constexpr std::chrono::milliseconds kOneWayCloseWithin{10000};

// The verdict bytes of a server's early close (above).
inline constexpr char kTakenByte = '+';
inline constexpr char kRefusedByte = '!';

// A connected byte stream. Move-only; owns its end of the connection and
// closes it on destruction: a client's stream after the one-way close wait
// above when any clone of it wrote data and this is the last clone open; a
// stream that LocalListener::accept returned at once, never waiting on its
// client.
class LocalStream {
 public:
  LocalStream() = default;  // not connected
  ~LocalStream();
  LocalStream(LocalStream&& other) noexcept;
  LocalStream& operator=(LocalStream&& other) noexcept;
  LocalStream(const LocalStream&) = delete;
  LocalStream& operator=(const LocalStream&) = delete;

  // Reads at most `n` bytes; waits until at least one byte is there.
  // 0 means the peer closed (or shut down) its write side.
  IoResult<size_t> read_some(char* buf, size_t n);
  // read_some, but waiting at most `limit` for the first byte: when none
  // came (nor the end of stream) it fails with the timed-out kind.
  IoResult<size_t> read_some_within(char* buf, size_t n, std::chrono::milliseconds limit);
  // What the peer wrote that this end has not read, looked at without taking
  // it and without waiting: up to `n` bytes copied (none while the peer is
  // silent), and whether the peer has closed its end after them.
  struct Peeked {
    size_t bytes = 0;
    bool ended = false;
  };
  IoResult<Peeked> peek(char* buf, size_t n);
  // Writes all `n` bytes, repeating partial writes. Fails with the
  // timed-out kind once no byte could be written for `progress_within`
  // (tests pass a shorter bound); what went out before stays written.
  IoResult<void> write_all(const char* buf, size_t n,
                           std::chrono::milliseconds progress_within = kWriteProgressWithin);
  // Ends a one-way write and closes this handle: tells the peer that nothing
  // more comes and waits, at most `within`, until the peer has read it all
  // and closed its end. Success means the peer did so, or said it took it
  // (kTakenByte); timed out that it had not within the bound (a peer that
  // keeps sending included); the connection-refused kind that the peer read
  // it and refused it (kRefusedByte); the broken pipe kind that the peer
  // closed its end without reading all of it, so it will not act on it; any
  // other error that this cannot be told. Either way the handle is closed.
  // The last open clone of its connection only. Windows: without a verdict
  // byte the broken pipe kind only says that the peer closed before this
  // wait ended; it may have read it all first, as a pipe does not tell. So a
  // server that closes after reading a one-way request whole says taken.
  IoResult<void> finish_one_way(std::chrono::milliseconds within = kOneWayCloseWithin);
  // Tells the peer that nothing more will be written: it reads what was
  // written, then end of stream. A Windows pipe cannot be half closed, so
  // there the whole connection ends: reads on every clone return end of
  // stream and writes fail from then on.
  void shutdown_write();
  // Closes this handle at once, without the one-way close wait: for a
  // connection given up on, whose peer is not expected to read or close.
  void abandon();
  // A server's refusal of a request it has read, or of a frame it left
  // unread: sends kRefusedByte and closes at once, as abandon does. On
  // Windows the bytes the last read handed out stay in the pipe.
  void close_unread();
  // A server's close after it read and applied a one-way request whole,
  // while its client may not have closed yet: sends kTakenByte and closes at
  // once. Neither byte is ever waited for: a client gone, or one that filled
  // the connection with answers it did not read, goes without it.
  void close_taken();
  // A second handle on the same connection, e.g. to write from one place
  // while reading from another. Both must be destroyed to close it.
  IoResult<LocalStream> try_clone();

  bool is_open() const;

  // What the clones of one connection share; each implementation defines it.
  struct Shared;

#ifdef _WIN32
  // Takes over a connected pipe handle (HANDLE), opened for overlapped I/O.
  static IoResult<LocalStream> adopt(void* pipe);
#else
  explicit LocalStream(int fd);
  int fd() const { return fd_; }
#endif

 private:
  void close_now();

#ifdef _WIN32
  IoResult<size_t> read_until(char* buf, size_t n,
                              std::optional<std::chrono::steady_clock::time_point> deadline,
                              std::chrono::milliseconds limit = {});

  void* event_ = nullptr;  // this clone's event for overlapped I/O
#else
  int fd_ = -1;
#endif
  std::shared_ptr<Shared> shared_;

  friend class LocalListener;  // marks the streams it accepts as a server's
};

// A bound, listening socket name. Move-only; closing it frees the name (on
// Windows once the connections it accepted have closed too).
class LocalListener {
 public:
  LocalListener();  // not bound
  ~LocalListener();
  LocalListener(LocalListener&& other) noexcept;
  LocalListener& operator=(LocalListener&& other) noexcept;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // Waits for the next connection from a process of this user or of the
  // system. Connections of other users are closed unread and not returned.
  // The stream returned is a server's: its close never waits on the client.
  // Running out of descriptors, handles or memory is waited out, not
  // returned as an error.
  IoResult<LocalStream> accept();

  // The clock that paces accept's pauses while descriptors or memory run
  // out: the real one unless a test sets another, which must then outlive
  // every accept.
  void set_clock(Clock& clock) { clock_ = &clock; }

#ifdef _WIN32
  // The name and the pipe instance that waits for the next client.
  struct Pending;
  explicit LocalListener(std::unique_ptr<Pending> pending);
#else
  explicit LocalListener(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
#endif

 private:
#ifdef _WIN32
  std::unique_ptr<Pending> pending_;
#else
  int fd_ = -1;
#endif
  Clock* clock_ = &real_clock();
};

// Binds a listener on `name`. A name already held by a live listener fails
// with the address-in-use kind. (Wine ignores the exclusive first instance;
// a look-up of the name before creating it still refuses a name in use,
// short of two binds at the same moment.)
IoResult<LocalListener> bind_local(const std::string& name);

// Connects to the listener on `name`. No listener: the not-found kind. A
// listener of a user the peer rule above refuses: the permission-denied kind.
// A listener that took no connection within `within` (its queue full, on
// Windows every instance of the pipe taken): the timed-out kind. Errors name
// the socket and the cause.
IoResult<LocalStream> connect_local(const std::string& name,
                                    std::chrono::milliseconds within = kConnectWithin);

// Who holds `name`, for a bind that found it in use: whether its listener
// belongs to a user the client side of the peer rule refuses, and that user
// as the platform names it ("uid 1001", a Windows account's SID), empty when
// the platform does not tell. A probe connection that waits for nothing; the
// not-found kind when nobody listens, timed out when the listener's queue is
// full.
struct NameHolder {
  bool other_user = false;
  std::string user;
};
IoResult<NameHolder> local_name_holder(const std::string& name);

// Two connected streams, for tests.
IoResult<std::pair<LocalStream, LocalStream>> local_stream_pair();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_LOCAL_SOCKET_H_
