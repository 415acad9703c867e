/*
 * Tests how the store's SQLite connections are set up. busy_timeout reads its milliseconds from
 * QOR_REGISTRY_BUSY_TIMEOUT_MS. configure switches the journal to WAL with its own retry loop. A
 * statement on a locked file retries until its busy timeout ends. The LockedDatabase fixture holds
 * an exclusive transaction on a second connection to the same file, so every other connection
 * meets SQLITE_BUSY until the holder commits; a VirtualClock records each requested sleep, and its
 * on_sleep hook lets a test release the lock at a chosen try.
 */
#include "store/db.h"

#include <sqlite3.h>

#include <vector>

#include <gtest/gtest.h>

#include "testutil/clock.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::db {
namespace {

namespace fs = std::filesystem;

constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
// returning void.
std::string journal_mode(Connection& c) {
  auto stmt = c.prepare("PRAGMA journal_mode");
  EXPECT_TRUE(stmt.ok());
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row);
  return stmt->column_text(0);
}

TEST(BusyTimeout, ReadsTheVariable) {
  struct Case {
    std::optional<std::string> value;
    int64_t want_ms;
  };
  // Only an optional single "+" followed by decimal digits counts. Spaces, signs other than one
  // "+", units, zero and text beyond 64 bits all fall back to 5000; a value that fits in 64 bits
  // but exceeds the int range is clamped to 2147483647.
  const Case cases[] = {
      {std::nullopt, 5000},
      {"250", 250},
      {"+250", 250},
      {"1", 1},
      {" 250", 5000},
      {"250 ", 5000},
      {"-5", 5000},
      {"12ms", 5000},
      {"0", 5000},
      {"+0", 5000},
      {"", 5000},
      {"+", 5000},
      {"++5", 5000},
      {"\xff", 5000},
      {"18446744073709551616", 5000},  // beyond 64 bits
      {"18446744073709551615", 2147483647},
      {"2147483648", 2147483647},
  };
  testutil::ScopedEnv env;
  for (const Case& c : cases) {
    if (c.value) {
      env.set("QOR_REGISTRY_BUSY_TIMEOUT_MS", *c.value);
    } else {
      env.unset("QOR_REGISTRY_BUSY_TIMEOUT_MS");
    }
    // The streamed value names the failing case, with "unset" for the absent variable.
    EXPECT_EQ(busy_timeout().count(), c.want_ms) << (c.value ? *c.value : "unset");
  }
}

// The holder's open exclusive transaction makes every later connection to spool.db busy until the
// holder runs COMMIT.
class LockedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("QOR_REGISTRY_BUSY_TIMEOUT_MS", "1");
    auto holder = Connection::open(file(), kFlags);
    ASSERT_TRUE(holder.ok());
    holder_.emplace(std::move(*holder));
    ASSERT_TRUE(holder_->exec("CREATE TABLE t (x)").ok());
    // The file is still in rollback-journal mode here, so BEGIN EXCLUSIVE takes the write lock at
    // once and a journal switch from another connection cannot get through.
    ASSERT_TRUE(holder_->exec("BEGIN EXCLUSIVE").ok());
  }
  fs::path file() const { return dir_.path() / "spool.db"; }
  testutil::TempDir dir_;
  testutil::ScopedEnv env_;
  // Optional because a Connection only comes from a successful open and is moved in afterwards.
  std::optional<Connection> holder_;
};

TEST_F(LockedDatabase, JournalSwitchGivesUpQuietlyAfter200BusyTries) {
  auto c = Connection::open(file(), kFlags);
  ASSERT_TRUE(c.ok());
  testutil::VirtualClock clock;
  // configure still succeeds when the WAL switch never gets the lock.
  ASSERT_TRUE(configure(*c, clock).ok());
  // A sleep after every busy try, the last one included: 5, 6, ..., 14 ms,
  // twenty times over.
  ASSERT_EQ(clock.sleeps().size(), 200u);
  for (size_t attempt = 0; attempt < clock.sleeps().size(); ++attempt) {
    EXPECT_EQ(clock.sleeps()[attempt].count(), static_cast<int64_t>(attempt % 10 + 5)) << attempt;
  }
  // Each round of ten sleeps is 5 + 6 + ... + 14 = 95 ms, and twenty rounds give 1900 ms.
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(1900));
  ASSERT_TRUE(holder_->exec("COMMIT").ok());
  // The journal stays in delete mode, which shows the switch was dropped and not left half made.
  EXPECT_EQ(journal_mode(*c), "delete");
}

TEST_F(LockedDatabase, JournalSwitchRetriesUntilTheLockGoes) {
  auto c = Connection::open(file(), kFlags);
  ASSERT_TRUE(c.ok());
  testutil::VirtualClock clock;
  // The holder lets go during the third sleep: the fourth try succeeds.
  clock.on_sleep = [&] {
    if (clock.sleeps().size() == 3) {
      ASSERT_TRUE(holder_->exec("COMMIT").ok());
    }
  };
  ASSERT_TRUE(configure(*c, clock).ok());
  using std::chrono::milliseconds;
  EXPECT_EQ(clock.sleeps(), (std::vector{milliseconds(5), milliseconds(6), milliseconds(7)}));
  EXPECT_EQ(journal_mode(*c), "wal");
}

// A statement on a locked database tries again every millisecond, and gives
// up with SQLITE_BUSY once the busy timeout has passed.
TEST_F(LockedDatabase, StatementTriesEveryMillisecondUntilTheTimeout) {
  auto c = Connection::open(file(), kFlags);
  ASSERT_TRUE(c.ok());
  testutil::VirtualClock clock;
  // A 5 ms timeout with 1 ms steps gives exactly five sleeps before SQLITE_BUSY.
  c->set_busy_timeout(std::chrono::milliseconds(5), clock);
  auto r = c->exec("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().primary, SQLITE_BUSY);
  EXPECT_EQ(clock.sleeps(),
            std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(1)));
}

TEST_F(LockedDatabase, StatementGoesOnOnceTheLockGoes) {
  auto c = Connection::open(file(), kFlags);
  ASSERT_TRUE(c.ok());
  testutil::VirtualClock clock;
  clock.on_sleep = [&] {
    if (clock.sleeps().size() == 3) {
      ASSERT_TRUE(holder_->exec("COMMIT").ok());
    }
  };
  // The timeout is long enough that only the released lock ends the wait.
  c->set_busy_timeout(std::chrono::milliseconds(5000), clock);
  EXPECT_TRUE(c->exec("INSERT INTO t VALUES (1)").ok());
  EXPECT_EQ(clock.sleeps().size(), 3u);
}

TEST(Configure, ReturnsFailuresOtherThanBusy) {
  testutil::TempDir d;
  // 4096 bytes of 'x' cannot form a SQLite header, yet the open succeeds because SQLite reads the
  // file only when it is first used.
  testutil::write_file(d.path() / "junk.db", std::string(4096, 'x'));
  auto c = Connection::open(d.path() / "junk.db", kFlags);
  ASSERT_TRUE(c.ok());
  // configure is called without a clock here, and the first read of the file fails with a code
  // other than busy.
  auto r = configure(*c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().primary, SQLITE_NOTADB);
  EXPECT_EQ(r.error().extended, SQLITE_NOTADB);
  EXPECT_EQ(r.error().text(), "file is not a database");
}

}  // namespace
}  // namespace qor::db
