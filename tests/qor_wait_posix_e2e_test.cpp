// No qor command waits on the daemon without bound, and a drive exits 0
// only when the hub took its frame. Each case sets up a daemon side that
// misbehaves as a stopped, hung, foreign or broken one does, runs one
// command with the product's own bounds (seconds), and expects exit 1 with
// one line naming the cause.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_testutil.h"
#include "platform/local_socket.h"
#include "platform/spawn.h"
#include "testutil/socket.h"
#include "wire/codec.h"
#include "wire/endpoint.h"
#include "wire/raw_wire_testutil.h"

namespace qor::e2e {
namespace {

using Args = std::vector<std::string>;

// The longest a case's command may run: the largest bound it meets (20 s)
// with room for a loaded machine. A command still running then is killed
// and the case fails, saying so.
constexpr int kWatchdogSeconds = 60;

QorRun run_qor_watched(const Args& args) {
  Args full = {"-k", "5", std::to_string(kWatchdogSeconds), QOR_EXE};
  full.insert(full.end(), args.begin(), args.end());
  IoResult<platform::CapturedRun> r = platform::run_captured("/usr/bin/timeout", full);
  if (!r.ok()) {
    ADD_FAILURE() << "qor did not start: " << r.error().message;
    return {};
  }
  const int status = r->exit_code.value_or(-1);
  EXPECT_NE(status, 124) << "qor was still waiting after " << kWatchdogSeconds << " s";
  return QorRun{status, r->out, r->err};
}

// The abstract address of a socket name, for raw listeners.
socklen_t address_of(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// What holds the daemon's sockets while the command runs.
enum class Peer {
  kStoppedDaemon,           // a real daemon, SIGSTOPped: it reads and accepts nothing
  kStoppedDaemonFullQueue,  // the same, with its drive socket's queue held full
  kReadsNeverCloses,        // accepts and reads everything, never closes
  kAnswersOverTheCap,       // answers with a frame over the cap, never closes
  kAnswersAnotherKind,      // answers with a frame of another kind, never closes
  kNeverAccepts,            // listens and never accepts
  kSeedOnlyNeverAccepts,    // the same on the seed socket alone; no drive hub listens
  kFullQueueStalePid,       // the same, queue held full; daemon.pid of an ended process
  kOtherUser,               // uid 65534 listens on both names, never accepts
  kOtherUserFullQueue,      // the same, with its drive socket's queue held full
};

struct Case {
  const char* name;
  Peer peer;
  enum { kSmallDrive, kLargeDrive, kPoll, kDaemonRun } command;
  std::vector<std::string> expect;  // in the one diagnostic line; {pid}: the stopped daemon's
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ClientWaits : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    env_.unset("SUDO_UID");  // root accepts no desktop user's listener here
    env_.unset("SUDO_GID");
    const std::optional<std::string> token = home_.bind_lookout();
    ASSERT_TRUE(token);
    token_ = *token;
  }

  void TearDown() override {
    if (daemon_) ::kill(static_cast<pid_t>(*daemon_), SIGKILL);
    for (int fd : fds_) ::close(fd);
    if (other_) {
      ::kill(*other_, SIGKILL);
      ::waitpid(*other_, nullptr, 0);
    }
    if (reader_.joinable()) {
      release_ = true;
      (void)platform::connect_local(drive_, std::chrono::seconds(1));  // wakes its accept
      reader_.join();
    }
  }

  void stop_a_daemon() {
    IoResult<uint32_t> pid = start_daemon(home_);
    ASSERT_TRUE(pid.ok()) << pid.error().message;
    daemon_ = *pid;
    ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGSTOP), 0);
  }

  // Connects to the drive socket until its queue refuses more.
  void fill_queue() {
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    lim.rlim_cur = lim.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    sockaddr_un addr;
    const socklen_t len = address_of(drive_, addr);
    for (;;) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0) << "out of descriptors before the queue filled: errno " << errno;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ASSERT_EQ(errno, EAGAIN) << "errno " << errno;
        ::close(fd);
        return;
      }
      fds_.push_back(fd);
    }
  }

  // A listener on `name` that never accepts.
  void listen_only(const std::string& name) {
    sockaddr_un addr;
    const socklen_t len = address_of(name, addr);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0) << "errno " << errno;
    ASSERT_EQ(::listen(fd, 128), 0);
  }

  // A daemon.pid left behind: it names a process that has ended.
  void stale_pid_file() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    std::ofstream(home_.path() / "daemon.pid") << pid;
  }

  // Takes one connection on the drive socket, reads it to the end and holds
  // it open until the test ends.
  void read_and_hold() {
    auto listener = platform::bind_local(drive_);
    ASSERT_TRUE(listener.ok()) << listener.error().message;
    reader_ = std::thread([this, l = std::move(listener).value()]() mutable {
      auto s = l.accept();
      if (!s.ok()) return;
      (void)testutil::read_to_end(*s);
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      s->abandon();
    });
  }

  // Takes one connection on the drive socket, answers its request with
  // `answer` and never closes. A client that refused the answer has nothing
  // left to confirm: it must close at once, not shut down its side and wait
  // for the close.
  void answer_and_hold(const std::string& answer) {
    auto listener = platform::bind_local(drive_);
    ASSERT_TRUE(listener.ok()) << listener.error().message;
    reader_ = std::thread([this, answer, l = std::move(listener).value()]() mutable {
      auto s = l.accept();
      if (!s.ok() || release_) return;
      for (int i = 0; i < 2; ++i) ASSERT_TRUE(codec::read_envelope(*s).ok());  // hello, take
      testutil::send_raw(*s, answer);
      pollfd p{s->fd(), POLLRDHUP, 0};
      ASSERT_EQ(::poll(&p, 1, kWatchdogSeconds * 1000), 1) << "the client never left";
      // Half closed only: the client waits for a close that never comes.
      EXPECT_NE(p.revents & POLLHUP, 0)
          << "the client refused the answer, then waited for the close";
      s->abandon();
    });
  }

  // uid 65534 binds both names and never accepts, until killed.
  void foreign_listener() {
    if (std::optional<std::string> why = testutil::no_other_user()) GTEST_SKIP() << *why;
    sockaddr_un drive, seed;
    const socklen_t drive_len = address_of(drive_, drive);
    const socklen_t seed_len = address_of(transport::seed_socket_name(home_.path()), seed);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Raw system calls only in the child of a threaded process.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      for (auto [addr, len] : {std::pair{&drive, drive_len}, std::pair{&seed, seed_len}}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(addr), len) != 0 ||
            ::listen(fd, 128) != 0) {
          ::_exit(3);
        }
      }
      if (::write(ready[1], "r", 1) != 1) ::_exit(4);
      for (;;) ::pause();
    }
    ASSERT_GT(pid, 0);
    other_ = pid;
    ::close(ready[1]);
    char c = 0;
    const ssize_t n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    ASSERT_EQ(n, 1) << "the listener of uid 65534 did not bind";
  }

  Home home_;
  testutil::ScopedEnv env_;
  std::string token_;
  const std::string drive_ = transport::drive_socket_name(home_.path());
  std::optional<uint32_t> daemon_;
  std::optional<pid_t> other_;
  std::vector<int> fds_;
  std::thread reader_;
  std::atomic<bool> release_{false};
};

TEST_P(ClientWaits, EndWithinTheirBoundAndSayWhy) {
  const Case& c = GetParam();
  switch (c.peer) {
    case Peer::kStoppedDaemon: stop_a_daemon(); break;
    case Peer::kStoppedDaemonFullQueue:
      stop_a_daemon();
      if (!HasFatalFailure()) fill_queue();
      break;
    case Peer::kReadsNeverCloses: read_and_hold(); break;
    case Peer::kAnswersOverTheCap:
      answer_and_hold(testutil::length_prefix(frame::MAX_FRAME_BYTES + 1));
      break;
    case Peer::kAnswersAnotherKind:
      answer_and_hold(testutil::framed_envelope("pong", "null"));
      break;
    case Peer::kNeverAccepts: listen_only(drive_); break;
    case Peer::kSeedOnlyNeverAccepts: listen_only(transport::seed_socket_name(home_.path())); break;
    case Peer::kFullQueueStalePid:
      listen_only(drive_);
      if (!HasFatalFailure()) fill_queue();
      if (!HasFatalFailure()) stale_pid_file();
      break;
    case Peer::kOtherUser: foreign_listener(); break;
    case Peer::kOtherUserFullQueue:
      foreign_listener();
      if (!HasFatalFailure() && !IsSkipped()) fill_queue();
      break;
  }
  if (HasFatalFailure() || IsSkipped()) return;

  Args args;
  switch (c.command) {
    case Case::kSmallDrive:
      args = {"shell", "drive", "Lookout", "--type", "stick", "x=0.9", "--owner", "ferrin"};
      break;
    case Case::kLargeDrive:
      // Escaped six-fold in the frame: far more than the socket holds.
      args = {"shell",   "drive", "Lookout", "--type", "stick", std::string(131000, '<'),
              "--owner", "ferrin"};
      break;
    case Case::kPoll:
      args = {"api", "--adapter", "mock-shell", "drive-poll", "mock-shell-0", "--link", token_};
      break;
    case Case::kDaemonRun: args = {"daemon", "run"}; break;
  }
  const QorRun run = run_qor_watched(args);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(line_count(run.err), 1u) << run.err;
  for (std::string part : c.expect) {
    if (const size_t at = part.find("{pid}"); at != std::string::npos && daemon_) {
      part.replace(at, 5, std::to_string(*daemon_));
    }
    EXPECT_NE(run.err.find(part), std::string::npos) << "no \"" << part << "\" in: " << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientWaits,
    ::testing::Values(
        Case{"StoppedDaemonLargeDriveWriteBlocks",
             Peer::kStoppedDaemon,
             Case::kLargeDrive,
             {"DRIVE_FAILED: ", "the peer read nothing for 20 s", "socket qor-daemon-drive-"}},
        Case{"StoppedDaemonSmallDriveIsNotConfirmed",
             Peer::kStoppedDaemon,
             Case::kSmallDrive,
             {"DRIVE_UNCONFIRMED: ", "did not confirm the frame", "may still arrive"}},
        Case{"StoppedDaemonFullQueuePollConnectBlocks",
             Peer::kStoppedDaemonFullQueue,
             Case::kPoll,
             {"DRIVE_HUB_UNREACHABLE: ", "took no connection within 10 s", "queue is full"}},
        Case{"HubReadsNeverClosesDriveIsNotConfirmed",
             Peer::kReadsNeverCloses,
             Case::kSmallDrive,
             {"DRIVE_UNCONFIRMED: ", "did not close within 10 s", "socket qor-daemon-drive-"}},
        Case{"HubAnswersOverTheCapPollEndsAtOnce",
             Peer::kAnswersOverTheCap,
             Case::kPoll,
             {"DRIVE_HUB_UNREACHABLE: ", "frame too large", "socket qor-daemon-drive-"}},
        Case{"HubAnswersAnotherKindPollEndsAtOnce",
             Peer::kAnswersAnotherKind,
             Case::kPoll,
             {"DRIVE_HUB_UNREACHABLE: ", "socket qor-daemon-drive-",
              ".sock: expected drive_result frame, got kind \"pong\""}},
        Case{"ListenerNeverAcceptsDriveIsNotConfirmed",
             Peer::kNeverAccepts,
             Case::kSmallDrive,
             {"DRIVE_UNCONFIRMED: ", "did not close within 10 s"}},
        // The start's probe finds a daemon that does not answer: no start
        // failed and none is launched beside it.
        Case{"HeldSeedSocketDriveNamesABusyOrHungDaemon",
             Peer::kSeedOnlyNeverAccepts,
             Case::kSmallDrive,
             {"DRIVE_FAILED: the drive hub did not take the frame: ",
              "; the daemon that holds the seed socket is busy or hung: no answer on the socket "
              "qor-daemon-seed-",
              "within 10 s"}},
        Case{"OtherUsersListenerRefusesDrive",
             Peer::kOtherUser,
             Case::kSmallDrive,
             {"DRIVE_FAILED: ", "listener belongs to another user"}},
        Case{"OtherUsersListenerRefusesPoll",
             Peer::kOtherUser,
             Case::kPoll,
             {"DRIVE_HUB_UNREACHABLE: ", "listener belongs to another user"}},
        Case{"OtherUsersListenerNamedByDaemonRun",
             Peer::kOtherUser,
             Case::kDaemonRun,
             {"DAEMON_FAILED: ", "another user (uid 65534) holds", "drive socket"}},
        // Whose listener it is cannot be asked: that is all it says.
        Case{"OtherUsersListenerFullQueueNamedByDaemonRun",
             Peer::kOtherUserFullQueue,
             Case::kDaemonRun,
             {"DAEMON_FAILED: ", "holds the name", "drive socket", "accepts no connection"}},
        // daemon.pid names no daemon that runs: the holder is not known.
        Case{"StalePidFileFullQueueNamedByDaemonRun",
             Peer::kFullQueueStalePid,
             Case::kDaemonRun,
             {"DAEMON_FAILED: ", "something holds the name", "no daemon is known to serve it"}},
        Case{"StoppedDaemonFullQueueNamedByDaemonRun",
             Peer::kStoppedDaemonFullQueue,
             Case::kDaemonRun,
             {"DAEMON_FAILED: ", "daemon (pid {pid} in daemon.pid) holds its drive socket",
              "it is ours and not answering"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::e2e
