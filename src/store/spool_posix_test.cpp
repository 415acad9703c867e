// The spool's files are their owner's alone whatever the umask: SQLite
// creates its journal and shared memory with the database's mode.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store/spool.h"
#include "testutil/temp_dir.h"

namespace qor::spool {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(SpoolFiles, AreOwnerOnlyWhateverTheUmask) {
  testutil::TempDir d;
  const fs::path shell = d.path() / "shells" / "mock-shell-0";
  const mode_t old = ::umask(0);
  // A connection held open keeps the journal and shared memory files.
  auto held = open(shell);
  const bool queued = held.ok() && enqueue(shell, "", "hi").ok();
  ::umask(old);
  ASSERT_TRUE(held.ok()) << held.error().text();
  ASSERT_TRUE(queued);
  EXPECT_EQ(mode_of(d.path() / "shells"), 0700u);
  EXPECT_EQ(mode_of(shell), 0700u);
  for (const char* name : {"spool.db", "spool.db-wal", "spool.db-shm", ".has-messages"}) {
    EXPECT_EQ(mode_of(shell / name), 0600u) << name;
  }
}

}  // namespace
}  // namespace qor::spool
