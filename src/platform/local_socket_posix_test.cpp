#include "platform/local_socket.h"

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
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// The writer's close returns only after the server has read the message and
// closed: whatever the server did before closing is visible afterwards.
TEST(LocalSocketPosix, CloseAfterWriteWaitsForThePeer) {
  const std::string name = test_name();
  auto l = bind_local(name);
  ASSERT_TRUE(l.ok());
  std::atomic<int> handled{0};
  std::thread server([&] {
    for (int i = 0; i < 50; ++i) {
      auto s = l->accept();
      if (!s.ok()) return;
      if (read_to_end(*s) == "msg") handled.fetch_add(1);
    }
  });
  for (int i = 0; i < 50; ++i) {
    {
      auto c = connect_local(name);
      ASSERT_TRUE(c.ok());
      ASSERT_TRUE(c->write_all("msg", 3).ok());
    }
    EXPECT_EQ(handled.load(), i + 1);
  }
  server.join();
}

// A flood of clients that uses up the descriptor table must not end the
// listener: accept waits until descriptors are free again.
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

  // The server thread is running before the table fills and ends after it
  // is freed: the sanitizers need descriptors when a thread starts or ends.
  std::atomic<bool> started{false}, full{false}, returned{false}, freed{false};
  IoResult<LocalStream> accepted = err(IoError());
  const auto wait_for = [](const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::thread server([&] {
    started = true;
    wait_for(full);
    accepted = l->accept();
    returned = true;
    wait_for(freed);
  });
  wait_for(started);

  const bool lowered = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  std::vector<int> filler;
  for (int fd; (fd = ::dup(l->fd())) >= 0;) filler.push_back(fd);
  const int dup_errno = errno;
  full = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool returned_while_full = returned.load();
  for (int fd : filler) ::close(fd);
  const bool restored = ::setrlimit(RLIMIT_NOFILE, &saved) == 0;
  freed = true;
  server.join();

  ASSERT_TRUE(lowered && restored);
  EXPECT_EQ(dup_errno, EMFILE);
  EXPECT_FALSE(returned_while_full);  // waiting, not failed
  ASSERT_TRUE(accepted.ok()) << accepted.error().message;
  ASSERT_TRUE(client->write_all("x", 1).ok());
  client->shutdown_write();
  EXPECT_EQ(read_to_end(*accepted), "x");
}

// Peer checks need a second user: the test forks a child that becomes
// uid 65534 (nobody). The child uses raw system calls only.
constexpr uid_t kOtherUser = 65534;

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

TEST(LocalSocketPeerCheck, ListenerClosesAnotherUsersConnectionUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as uid 65534";
  const std::string name = test_name();
  auto l = bind_local(name);
  ASSERT_TRUE(l.ok());
  std::string accepted;
  std::thread server([&] {
    auto s = l->accept();
    if (s.ok()) accepted = read_to_end(*s);
  });
  sockaddr_un addr;
  const socklen_t len = fill_address(name, addr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) ::_exit(3);
    // The server may already have closed us: a failed send is fine too.
    (void)::send(fd, "intruder", 8, MSG_NOSIGNAL);
    char c;
    // The server closes us without a word: end of stream or a reset.
    ::_exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 5);
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_child(pid), 0);
  // The server is still waiting: our own connection is the one it returns.
  auto own = connect_local(name);
  ASSERT_TRUE(own.ok());
  ASSERT_TRUE(own->write_all("owner", 5).ok());
  own = LocalStream();
  server.join();
  EXPECT_EQ(accepted, "owner");
}

TEST(LocalSocketPeerCheck, ClientRefusesAnotherUsersListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as uid 65534";
  const std::string name = test_name();
  sockaddr_un addr;
  const socklen_t len = fill_address(name, addr);
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) {
      ::_exit(3);
    }
    if (::write(ready[1], "r", 1) != 1) ::_exit(4);
    char c;
    (void)::read(done[0], &c, 1);  // until the parent is done
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  ::close(ready[1]);
  ::close(done[0]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto s = connect_local(name);
  ::close(done[1]);
  ::close(ready[0]);
  EXPECT_EQ(wait_child(pid), 0);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, IoKind::kPermissionDenied);
}

}  // namespace
}  // namespace qor::platform
