/*
 * POSIX forms of the socket helpers. The other-user client is a forked child that drops to uid
 * 65534 and reports its result through its exit status.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "testutil/socket.h"

namespace qor::testutil {

void stop_reading(platform::LocalStream& s) { ASSERT_EQ(::shutdown(s.fd(), SHUT_RD), 0); }

std::optional<std::string> no_other_user() {
  if (::geteuid() != 0) return "needs root to run a client as uid 65534";
  return std::nullopt;
}

bool other_user_is_closed_unread(const std::string& name, const std::string& bytes) {
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // sun_path[0] stays 0 from the memset, which makes this an abstract name. The length covers the
  // leading 0 and the name, with no trailing NUL.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Raw system calls only in the child of a threaded process.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) ::_exit(3);
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char c;
    ::_exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 4);  // closed without a reply
  }
  if (pid < 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  EXPECT_TRUE(WIFEXITED(status)) << status;
  // Exit codes 2 and 3, from a failed uid drop or a failed connect, also give false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qor::testutil
