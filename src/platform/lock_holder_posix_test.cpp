#include "platform/lock_holder_posix.h"

#include <fcntl.h>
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

}  // namespace
}  // namespace qor::platform::lock_holder
