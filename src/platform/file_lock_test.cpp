#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, OneHolderAtATimeAndNoFileLeft) {
  // Holders that each release and re-acquire many times, counting in a file
  // under the lock: an update is lost when two hold it at once. Every waiter
  // that wakes on a removed file must take the name again.
  testutil::TempDir dir;
  const fs::path path = dir.path() / "spawn.lock";
  const fs::path counter = dir.path() / "counter";
  testutil::write_file(counter, "0");
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds && !failed; ++i) {
        IoResult<FileLock> lock = FileLock::acquire(path);
        IoResult<std::string> text = read_file(counter);
        int n = -1;  // a torn read (another writer between truncate and write) stays -1
        if (text.ok()) std::from_chars(text->data(), text->data() + text->size(), n);
        if (!lock.ok() || n < 0 || !write_file(counter, std::to_string(n + 1)).ok()) {
          failed = true;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_FALSE(failed);
  EXPECT_EQ(testutil::read_file(counter), std::to_string(kThreads * kRounds));
  EXPECT_FALSE(fs::exists(path));
}

TEST(FileLock, TakesOverAFileLeftByADeadHolderAndRemovesIt) {
  testutil::TempDir dir;
  const fs::path path = dir.path() / "spawn.lock";
  testutil::write_file(path, "");
  {
    IoResult<FileLock> lock = FileLock::acquire(path);
    ASSERT_TRUE(lock.ok()) << lock.error().message;
    FileLock moved = std::move(lock).value();  // the moved-from one removes nothing
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(FileLock, MissingFolderIsAnError) {
  testutil::TempDir dir;
  IoResult<FileLock> lock = FileLock::acquire(dir.path() / "gone" / "spawn.lock");
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, IoKind::kNotFound);
}

}  // namespace
}  // namespace qor::platform
