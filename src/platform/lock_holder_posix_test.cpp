#include "platform/lock_holder_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "testutil/temp_dir.h"

namespace qor::platform::lock_holder {
namespace {

// The time-out names a holder only when the first look and the last saw
// the same process: the same id and the same start (an id given again to a
// later process is another holder).
TEST(LockHolder, NamedOnlyWhenOneProcessHeldItAtTheFirstTryAndTheLast) {
  const Seen stuck{1234, 500, "process 1234 (qor, stopped)"};
  const Seen next{1240, 510, "process 1240 (qor)"};
  const Seen reused{1234, 900, "process 1234 (qor)"};
  struct Case {
    const char* what;
    std::optional<Seen> first, last;
    std::string named;
  };
  const Case cases[] = {
      {"one holder throughout", stuck, stuck, "process 1234 (qor, stopped)"},
      {"another holder at the last try", stuck, next, "changing holders"},
      {"the id given again", stuck, reused, "changing holders"},
      {"nobody seen at the first try", std::nullopt, next, "changing holders"},
      {"nobody seen at the last try", stuck, std::nullopt, "another"},
      {"nobody seen at all", std::nullopt, std::nullopt, "another"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(named(c.first, c.last), c.named) << c.what;
  }
}

// The real look: a lock of this process is seen with this process's id and
// name, and the same start at each look.
TEST(LockHolder, SeesTheProcessThatHoldsAFlock) {
  testutil::TempDir dir;
  IoResult<FolderLock> held = FolderLock::acquire(dir.path());
  ASSERT_TRUE(held.ok()) << held.error().message;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::optional<Seen> first = of_flock(fd);
  const std::optional<Seen> again = of_flock(fd);
  ::close(fd);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pid, ::getpid());
  EXPECT_NE(first->start_ticks, 0u);
  EXPECT_EQ(first->text.rfind("process " + std::to_string(::getpid()) + " (", 0), 0u)
      << first->text;
  ASSERT_TRUE(again);
  EXPECT_EQ(named(first, again), first->text);
}

// Now, in the clock ticks after boot that /proc counts a start in.
double ticks_since_boot() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9) *
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The start seen is the holder's own: a process started now is seen
// starting now, so that an id given again to a later process reads as
// another holder, and one holder never as "changing holders".
TEST(LockHolder, SeesTheStartOfAHolderStartedNow) {
  testutil::TempDir dir;
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const double before = ticks_since_boot();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // holds the lock until the test closes `done`
    ::close(done[1]);
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    char byte = 0;
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    // Returns at the end of stream: the test closed `done`.
    ::_exit(::read(done[0], &byte, 1) < 0 ? 1 : 0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char byte = 0;
  const bool holds = ::read(ready[0], &byte, 1) == 1;
  const double after = ticks_since_boot();
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::optional<Seen> first = holds && fd >= 0 ? of_flock(fd) : std::nullopt;
  const std::optional<Seen> again = holds && fd >= 0 ? of_flock(fd) : std::nullopt;
  if (fd >= 0) ::close(fd);
  ::close(done[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(holds) << "the child did not take the lock";
  ASSERT_TRUE(first && again) << "the child's lock was not seen";
  EXPECT_EQ(first->pid, child);
  // A tick's rounding and a loaded machine's delays, and no more.
  const double slack = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto start = static_cast<double>(first->start_ticks);
  EXPECT_GE(start, before - slack) << "not the start of the process, in ticks after boot";
  EXPECT_LE(start, after + slack) << "not the start of the process, in ticks after boot";
  EXPECT_EQ(named(first, again), first->text);
}

}  // namespace
}  // namespace qor::platform::lock_holder
