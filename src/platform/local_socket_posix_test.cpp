#include "platform/local_socket.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/interrupt_posix_testutil.h"
#include "testutil/clock.h"
#include "testutil/env.h"
#include "testutil/socket.h"

namespace qor::platform {
namespace {

using testutil::read_to_end;

std::string test_name() { return testutil::unique_socket_name("platform-posix"); }

// Half close: the peer reads end of stream while the other direction stays.
TEST(LocalSocketPosix, ShutdownWriteIsAHalfClose) {
  const std::string name = test_name();
  auto l = bind_local(name);
  ASSERT_TRUE(l.ok());
  std::thread server([&] {
    auto s = l->accept();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(read_to_end(*s), "ping");
    ASSERT_TRUE(s->write_all("pong", 4).ok());
  });
  auto c = connect_local(name);
  ASSERT_TRUE(c.ok()) << c.error().message;
  ASSERT_TRUE(c->write_all("ping", 4).ok());
  c->shutdown_write();
  EXPECT_EQ(read_to_end(*c), "pong");
  server.join();
}

// A flood of clients that uses up the descriptor table must not end the
// listener: accept pauses until descriptors are free again.
TEST(LocalSocketPosix, AcceptWaitsOutDescriptorExhaustion) {
  const std::string name = test_name();
  auto l = bind_local(name);
  ASSERT_TRUE(l.ok());
  auto client = connect_local(name);  // waits in the backlog
  ASSERT_TRUE(client.ok());

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);

  // The listener's first pause holds the server thread until the table is
  // freed: the test then knows accept met the full table and waited. The
  // server thread runs before the table fills and ends after it is freed
  // (the sanitizers need descriptors when a thread starts or ends).
  testutil::VirtualClock clock;
  l->set_clock(clock);
  std::latch started{1}, full{1}, settled{1}, freed{1};
  std::atomic<bool> paused{false};
  clock.on_sleep = [&] {
    if (paused.exchange(true)) return;
    settled.count_down();
    freed.wait();
  };
  IoResult<LocalStream> accepted = err(IoError());
  std::thread server([&] {
    started.count_down();
    full.wait();
    accepted = l->accept();
    if (!paused) settled.count_down();  // returned without waiting
    freed.wait();
  });
  started.wait();

  const bool lowered = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  std::vector<int> filler;
  for (int fd; (fd = ::dup(l->fd())) >= 0;) filler.push_back(fd);
  const int dup_errno = errno;
  full.count_down();
  settled.wait();
  const bool paused_while_full = paused.load();
  for (int fd : filler) ::close(fd);
  const bool restored = ::setrlimit(RLIMIT_NOFILE, &saved) == 0;
  freed.count_down();
  server.join();

  ASSERT_TRUE(lowered && restored);
  EXPECT_EQ(dup_errno, EMFILE);
  EXPECT_TRUE(paused_while_full);  // waiting, not failed
  ASSERT_TRUE(accepted.ok()) << accepted.error().message;
  ASSERT_TRUE(client->write_all("x", 1).ok());
  client->shutdown_write();
  EXPECT_EQ(read_to_end(*accepted), "x");
}

// Peer checks need other users: the tests fork children that become
// uid 65534 (nobody, standing in for the desktop user that sudo names) or
// 65533 (a third user). A child only makes system calls, or runs a listener
// of ours in a process with no other thread.
constexpr uid_t kDesktopUser = 65534;
constexpr uid_t kThirdUser = 65533;

socklen_t fill_address(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a child process as `uid` and gives the child's pid; the
// child exits with what `body` returns (2: it could not become `uid`).
template <class Body>
pid_t fork_as(uid_t uid, Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(body());
  }
  return pid;
}

// SUDO_UID and SUDO_GID for one case; a null value unsets the variable.
void set_sudo(testutil::ScopedEnv& env, const char* uid, const char* gid) {
  for (auto [name, value] : {std::pair{"SUDO_UID", uid}, std::pair{"SUDO_GID", gid}}) {
    if (value) {
      env.set(name, value);
    } else {
      env.unset(name);
    }
  }
}

// What connect_local gives against a listener that `uid` holds in a child.
IoResult<LocalStream> connect_to_listener_of(uid_t uid) {
  const std::string name = test_name();
  sockaddr_un addr;
  const socklen_t len = fill_address(name, addr);
  int ready[2], done[2];
  if (::pipe(ready) != 0 || ::pipe(done) != 0) return err(IoError(IoKind::kOther, "pipe"));
  const pid_t pid = fork_as(uid, [&] {
    ::close(ready[0]);
    ::close(done[1]);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd, 4) != 0) {
      return 3;
    }
    if (::write(ready[1], "r", 1) != 1) return 4;
    char c;
    // Until the parent is done: a byte, or its end closing.
    return ::read(done[0], &c, 1) < 0 ? 5 : 0;
  });
  ::close(ready[1]);
  ::close(done[0]);
  char c;
  const bool up = pid > 0 && ::read(ready[0], &c, 1) == 1;
  IoResult<LocalStream> s = up ? connect_local(name) : err(IoError(IoKind::kOther, "no listener"));
  ::close(done[1]);
  ::close(ready[0]);
  EXPECT_EQ(wait_child(pid), 0) << "listener of uid " << uid;
  return s;
}

TEST(LocalSocketPeerCheck, ClientTakesTheDesktopUsersListenerOnlyWhenElevated) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run listeners as other users";
  struct Case {
    const char* sudo_uid;
    const char* sudo_gid;
    uid_t listener;
    bool accepted;
  } cases[] = {
      {nullptr, nullptr, kDesktopUser, false},  // no desktop user at all
      {"65534", "65534", kDesktopUser, true},  {"65534", "65534", kThirdUser, false},
      {"", "65534", kDesktopUser, false},  // set but empty: not set
      {"65534", "", kDesktopUser, false},
  };
  for (const Case& c : cases) {
    testutil::ScopedEnv env;
    set_sudo(env, c.sudo_uid, c.sudo_gid);
    IoResult<LocalStream> s = connect_to_listener_of(c.listener);
    const std::string what = std::string("SUDO_UID=") + (c.sudo_uid ? c.sudo_uid : "(unset)") +
                             ", listener uid " + std::to_string(c.listener);
    ASSERT_EQ(s.ok(), c.accepted) << what;
    if (!c.accepted) {
      EXPECT_EQ(s.error().kind, IoKind::kPermissionDenied) << what;
    }
  }
}

// A server takes only its own user and root: not the desktop user either,
// whatever the environment says.
TEST(LocalSocketPeerCheck, ListenerClosesOtherUsersConnectionsUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run clients as other users";
  testutil::ScopedEnv env;
  set_sudo(env, "65534", "65534");
  const std::string name = test_name();
  auto l = bind_local(name);
  ASSERT_TRUE(l.ok());
  sockaddr_un addr;
  const socklen_t len = fill_address(name, addr);
  for (uid_t uid : {kDesktopUser, kThirdUser}) {
    const pid_t pid = fork_as(uid, [&] {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return 3;
      // The server may already have closed us: a failed send is fine too.
      (void)::send(fd, "intruder", 8, MSG_NOSIGNAL);
      char c;
      // The server closes us without a word: end of stream or a reset.
      return ::recv(fd, &c, 1, 0) <= 0 ? 0 : 5;
    });
    ASSERT_GT(pid, 0);
    // Until our own connection arrives, accept keeps refusing the child's.
    std::string accepted;
    std::thread server([&] {
      auto s = l->accept();
      if (s.ok()) accepted = read_to_end(*s);
    });
    EXPECT_EQ(wait_child(pid), 0) << "client of uid " << uid;
    auto own = connect_local(name);
    ASSERT_TRUE(own.ok());
    ASSERT_TRUE(own->write_all("owner", 5).ok());
    own = LocalStream();
    server.join();
    EXPECT_EQ(accepted, "owner") << "client of uid " << uid;
  }
}

// The daemon an elevated caller starts runs as the desktop user; the caller,
// root, must get through to it.
TEST(LocalSocketPeerCheck, ListenerOfAnotherUserTakesRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as uid 65534";
  testutil::ScopedEnv env;
  set_sudo(env, "65534", "65534");
  const std::string name = test_name();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = fork_as(kDesktopUser, [&] {
    ::close(ready[0]);
    auto l = bind_local(name);
    if (!l.ok() || ::write(ready[1], "r", 1) != 1) return 3;
    auto s = l->accept();
    return s.ok() && read_to_end(*s) == "root" ? 0 : 4;
  });
  ASSERT_GT(pid, 0);
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  {
    auto s = connect_local(name);
    ASSERT_TRUE(s.ok()) << s.error().message;
    ASSERT_TRUE(s->write_all("root", 4).ok());
  }
  EXPECT_EQ(wait_child(pid), 0);
}

// A listener on `name` that never accepts, its queue held full (a stopped
// daemon): a connect to it waits for room.
class FullQueue {
 public:
  explicit FullQueue(const std::string& name) { fill(name); }
  ~FullQueue() {
    for (int fd : queued_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  FullQueue(const FullQueue&) = delete;
  FullQueue& operator=(const FullQueue&) = delete;

  int listener() const { return listener_; }

 private:
  void fill(const std::string& name) {
    sockaddr_un addr;
    const socklen_t len = fill_address(name, addr);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener_, 0);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(listener_, 0), 0);
    for (;;) {  // connections left waiting until the queue refuses more
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ASSERT_GE(fd, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        EXPECT_EQ(errno, EAGAIN);
        ::close(fd);
        return;
      }
      queued_.push_back(fd);
      ASSERT_LT(queued_.size(), 64u) << "the queue never filled";
    }
  }

  int listener_ = -1;
  std::vector<int> queued_;
};

// A listener whose queue is full (a stopped daemon, one that never accepts):
// a connect waits for room within its bound and is let in as soon as the
// listener accepts; past the bound it fails, naming the socket.
TEST(LocalSocketPosix, ConnectToAFullQueueWaitsWithinItsBound) {
  const std::string name = test_name();
  FullQueue queue(name);
  if (HasFatalFailure()) return;

  auto refused = connect_local(name, std::chrono::milliseconds(300));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, IoKind::kTimedOut);
  EXPECT_NE(refused.error().message.find(name), std::string::npos) << refused.error().message;
  EXPECT_NE(refused.error().message.find("queue is full"), std::string::npos);

  std::thread acceptor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int fd = ::accept(queue.listener(), nullptr, nullptr);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
  });
  auto let_in = connect_local(name, std::chrono::seconds(10));
  EXPECT_TRUE(let_in.ok()) << let_in.error().message;
  acceptor.join();
}

// A signal does not start a wait's bound again: with a signal every 50 ms,
// each wait on a peer that does nothing still ends at its bound (shortened
// here) with the timed-out kind.
TEST(LocalSocketPosix, SignalsDoNotExtendAWait) {
  constexpr std::chrono::milliseconds kBound{300};
  static constexpr std::chrono::milliseconds kEvery{50};
  // How long the signals come at most: a wait that lasts as long as they
  // come fails the case then.
  static constexpr std::chrono::milliseconds kSignalsFor{10000};
  const std::string full = test_name();
  FullQueue queue(full);
  if (HasFatalFailure()) return;
  struct Case {
    const char* what;
    std::function<IoResult<void>(LocalStream&)> wait;
  };
  const Case cases[] = {
      {"a write the peer never reads",
       [&](LocalStream& s) {
         const std::string big(8 << 20, 'x');  // more than any socket buffer holds
         return s.write_all(big.data(), big.size(), kBound);
       }},
      {"a one-way close the peer never answers",
       [&](LocalStream& s) {
         if (auto w = s.write_all("msg", 3); !w) return w;
         return s.finish_one_way(kBound);
       }},
      {"a read the peer never answers",
       [&](LocalStream& s) -> IoResult<void> {
         char c = 0;
         auto r = s.read_some_within(&c, 1, kBound);
         if (!r) return err(std::move(r).error());
         return {};
       }},
      {"a connect to a listener whose queue is full",
       [&](LocalStream&) -> IoResult<void> {
         auto r = connect_local(full, kBound);
         if (!r) return err(std::move(r).error());
         return {};
       }},
  };
  InterruptingSignal signal;
  ASSERT_TRUE(signal.installed());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pair = local_stream_pair();
    ASSERT_TRUE(pair.ok()) << pair.error().message;
    auto& [ours, silent] = pair.value();
    SignalStorm storm(kEvery, kSignalsFor);
    IoResult<void> r = c.wait(ours);
    const bool ran_out = storm.stop();
    ours.abandon();
    EXPECT_FALSE(ran_out) << "the wait lasted as long as the signals came";
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, IoKind::kTimedOut) << r.error().message;
  }
}

// The probe behind "who holds this name": the listener's user, from the
// connection, accepted or not.
TEST(LocalSocketPosix, NameHolderIsTheListenersUser) {
  const std::string name = test_name();
  EXPECT_EQ(local_name_holder(name).error().kind, IoKind::kNotFound);
  auto l = bind_local(name);
  ASSERT_TRUE(l.ok());
  auto holder = local_name_holder(name);
  ASSERT_TRUE(holder.ok()) << holder.error().message;
  EXPECT_FALSE(holder->other_user);
  EXPECT_EQ(holder->user, "uid " + std::to_string(::geteuid()));
}

}  // namespace
}  // namespace qor::platform
