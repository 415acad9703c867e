/*
 * Tests the spool through its public functions against a temporary folder. Tests that need odd
 * rows write them with raw SQL through a connection from open(), so the schema exists first. The
 * SpoolTest fixture supplies a deep shell path, that SQL helper, and bodies(), which reads pending
 * bodies through take_pending and so also purges expired rows. The concurrency test reruns this
 * same test binary as child processes, four writers and one taker, and then checks that every
 * message shows up exactly once.
 */
#include "store/spool.h"

#include <sqlite3.h>

#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "testutil/child.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::spool {
namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::TempDir;

class SpoolTest : public ::testing::Test {
 protected:
  // Several levels deep, so open() must create every missing parent.
  fs::path shell() const { return dir_.path() / "owlery" / "o" / "shells" / "s"; }
  // Runs SQL on the shell's spool directly.
  void sql(const std::string& text) {
    // Going through open() means the tables exist before the raw SQL runs.
    auto c = open(shell());
    ASSERT_TRUE(c.ok()) << c.error().text();
    auto r = c->exec(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().text();
  }
  // A side effect of take_pending: expired rows are deleted on each call.
  std::vector<std::string> bodies() {
    auto t = take_pending(shell());
    EXPECT_TRUE(t.ok());
    std::vector<std::string> out;
    if (t.ok()) {
      for (const auto& m : *t) out.push_back(m.body);
    }
    return out;
  }
  TempDir dir_;
};

TEST_F(SpoolTest, SchemaIsExact) {
  // The first call on a fresh folder creates spool.db and the schema.
  ASSERT_EQ(count_pending(shell()).value(), 0);
  EXPECT_TRUE(fs::exists(shell() / "spool.db"));
  auto c = open(shell());
  ASSERT_TRUE(c.ok());
  // SQLite stores each CREATE text without its IF NOT EXISTS, which is why the expected texts
  // below lack it.
  auto stmt = c->prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
  ASSERT_TRUE(stmt.ok());
  std::map<std::string, std::string> tables;
  while (stmt->step().value()) tables[stmt->column_text(0)] = stmt->column_text(1);
  EXPECT_EQ(tables["messages"],
            "CREATE TABLE messages (\n"
            "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
            "            from_id TEXT NOT NULL,\n"
            "            body TEXT NOT NULL,\n"
            "            created_at INTEGER NOT NULL,\n"
            "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
            "            delivered INTEGER NOT NULL DEFAULT 0,\n"
            "            deferred INTEGER NOT NULL DEFAULT 0\n"
            "        )");
  EXPECT_EQ(tables["wan_seen"],
            "CREATE TABLE wan_seen (\n"
            "            op_id TEXT PRIMARY KEY,\n"
            "            at_ms INTEGER NOT NULL\n"
            "        )");
  // WAL mode comes from the configuration step that open() runs.
  auto mode = c->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.ok() && mode->step().value());
  EXPECT_EQ(mode->column_text(0), "wal");
}

TEST_F(SpoolTest, EnqueueTakeMarkRoundTrip) {
  const int64_t before = now_secs();
  // The explicit length keeps the embedded NUL and the text after it, proving bodies are stored as
  // whole byte strings.
  const std::string body = std::string("<EVENT type=\"x\">é\0tail</EVENT>", 31);
  ASSERT_TRUE(enqueue(shell(), "sender", body).ok());
  const int64_t after = now_secs();
  EXPECT_EQ(count_pending(shell()).value(), 1);
  EXPECT_TRUE(fs::exists(shell() / ".has-messages"));
  EXPECT_EQ(read_file(shell() / ".has-messages"), "");

  auto taken = take_pending(shell());
  ASSERT_TRUE(taken.ok());
  ASSERT_EQ(taken->size(), 1u);
  const SpoolMessage& m = (*taken)[0];
  EXPECT_EQ(m.from_id, "sender");
  EXPECT_EQ(m.body, body);
  // created_at must fall between the clock readings taken around the enqueue.
  EXPECT_GE(m.created_at, before);
  EXPECT_LE(m.created_at, after);
  EXPECT_EQ(count_pending(shell()).value(), 1) << "taking marks nothing";

  // m.id + 100 has no row; the call must still succeed and mark only m.id.
  ASSERT_TRUE(mark_delivered(shell(), {m.id, m.id + 100}).ok());
  EXPECT_EQ(count_pending(shell()).value(), 0);
  EXPECT_TRUE(bodies().empty());
  // Marking delivered leaves the marker file in place.
  EXPECT_TRUE(fs::exists(shell() / ".has-messages"));

  // The marker is emptied again by the next enqueue.
  testutil::write_file(shell() / ".has-messages", "stale");
  ASSERT_TRUE(enqueue(shell(), "sender", "two").ok());
  EXPECT_EQ(read_file(shell() / ".has-messages"), "");
  EXPECT_EQ(bodies(), std::vector<std::string>{"two"});
}

TEST_F(SpoolTest, RefusesTextThatCouldNeverBeTaken) {
  // The body is not valid UTF-8, so the call is refused before anything reaches the disk.
  auto r = enqueue(shell(), "sender", "bad\xff");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SpoolError::Kind::kIo);
  EXPECT_EQ(r.error().io.kind, IoKind::kInvalidData);
  EXPECT_FALSE(fs::exists(shell()));
}

TEST_F(SpoolTest, EmptyMarkTouchesNothing) {
  // An empty list returns before open(), so not even the top folder is created.
  ASSERT_TRUE(mark_delivered(shell(), {}).ok());
  EXPECT_FALSE(fs::exists(dir_.path() / "owlery"));
}

TEST_F(SpoolTest, ExpiryBoundaries) {
  // Rows relative to one "now"; repeat when the clock ticks over a second.
  for (int tries = 0; tries < 5; ++tries) {
    fs::remove_all(shell());
    // Expected results, traced with this now: expired ends at now - 1 < now and is purged;
    // boundary ends at exactly now and stays; ttl -5 and 0 never expire; old delivered is purged
    // but would not be counted anyway. That leaves 3 pending rows.
    const int64_t now = now_secs();
    const std::string n = std::to_string(now);
    sql("INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES "
        "('f', 'expired', " +
        n +
        " - 11, 10), "
        "('f', 'boundary', " +
        n +
        " - 10, 10), "
        "('f', 'negative', 0, -5), "
        "('f', 'zero', 0, 0)");
    sql("INSERT INTO messages (from_id, body, created_at, ttl_seconds, delivered) VALUES "
        "('f', 'old delivered', " +
        n + " - 100, 10, 1)");
    const int64_t count = count_pending(shell()).value();
    const std::vector<std::string> got = bodies();
    // If the second changed during the checks, the boundary row could have expired, so the round
    // is retried.
    if (now_secs() != now) continue;
    EXPECT_EQ(count, 3);
    EXPECT_EQ(got, (std::vector<std::string>{"boundary", "negative", "zero"}));
    auto c = open(shell());
    ASSERT_TRUE(c.ok());
    auto left =
        c->prepare("SELECT group_concat(body, ',') FROM (SELECT body FROM messages ORDER BY id)");
    ASSERT_TRUE(left.ok() && left->step().value());
    EXPECT_EQ(left->column_text(0), "boundary,negative,zero") << "expired rows are purged by take";
    return;
  }
  FAIL() << "the clock kept ticking";
}

TEST_F(SpoolTest, IdsKeepGrowingAfterPurge) {
  // This row expired long ago and is purged by bodies(); AUTOINCREMENT never reuses id 1, so the
  // next insert gets 2.
  sql("INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES ('f', 'x', 1, 1)");
  EXPECT_TRUE(bodies().empty());
  ASSERT_TRUE(enqueue(shell(), "f", "y").ok());
  auto t = take_pending(shell());
  ASSERT_TRUE(t.ok() && t->size() == 1);
  EXPECT_EQ((*t)[0].id, 2);
}

TEST_F(SpoolTest, TakeSkipsRowsOfTheWrongType) {
  // Only good1 and good2 survive: the X'' literal is a blob body, 'abc' and 1.5 keep their text
  // and real types in created_at, and the two CAST rows must fail the UTF-8 check.
  sql("INSERT INTO messages (from_id, body, created_at) VALUES "
      "('f', 'good1', 1), "
      "('f', X'00FF', 1), "
      "('f', 'text stamp', 'abc'), "
      "('f', 'float stamp', 1.5), "
      "(CAST(X'FF' AS TEXT), 'bad sender', 1), "
      "('f', CAST(X'C0AF' AS TEXT), 1), "
      "('f', 'good2', 2)");
  EXPECT_EQ(bodies(), (std::vector<std::string>{"good1", "good2"}));
}

// The old table lacks delivered and deferred; count_pending's open adds them, and the existing row
// gets 0 in both, so it counts as pending.
TEST_F(SpoolTest, OldLayoutGainsColumns) {
  fs::create_directories(shell());
  {
    auto c = db::Connection::open(shell() / "spool.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->exec("CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT "
                        "NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL, ttl_seconds "
                        "INTEGER NOT NULL DEFAULT 0)")
                    .ok());
    ASSERT_TRUE(
        c->exec("INSERT INTO messages (from_id, body, created_at) VALUES ('f', 'old', 5)").ok());
  }
  EXPECT_EQ(count_pending(shell()).value(), 1);
  auto c = open(shell());
  ASSERT_TRUE(c.ok());
  auto stmt = c->prepare("SELECT delivered, deferred FROM messages");
  ASSERT_TRUE(stmt.ok() && stmt->step().value());
  EXPECT_EQ(stmt->column_i64(0), 0);
  EXPECT_EQ(stmt->column_i64(1), 0);
}

// Makes `dir` the working folder for the life of the object.
class InFolder {
 public:
  // The old folder is saved before changing it, and the destructor restores it even when an ASSERT
  // returns early from the test.
  explicit InFolder(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// URI names are on when the spool opens its database: a relative shell folder
// whose name starts like a URI must still hold the spool.
TEST_F(SpoolTest, RelativeFolderThatLooksLikeAUriHoldsTheSpool) {
#ifdef _WIN32
  GTEST_SKIP() << "':', '?' and '#' cannot be part of a Windows file name";
#endif
  InFolder in(dir_.path());
  // Both names start with a URI scheme, and the second also holds URI punctuation; the spool must
  // still land at the literal path under the working folder.
  const fs::path folders[] = {"file:home/o/shells/s", "file:h%41?mode=ro#x/s"};
  for (const fs::path& rel : folders) {
    ASSERT_TRUE(enqueue(rel, "f", "x").ok()) << rel;
    EXPECT_TRUE(fs::exists(dir_.path() / rel / "spool.db")) << rel;
    EXPECT_EQ(count_pending(rel).value(), 1) << rel;
  }
}

TEST_F(SpoolTest, OpenFailsWhenTheFolderCannotBeMade) {
  fs::create_directories(dir_.path() / "owlery" / "o");
  // A regular file named shells stops the folder from being created, so the error is of kind kIo,
  // not kSqlite.
  testutil::write_file(dir_.path() / "owlery" / "o" / "shells", "file");
  auto r = count_pending(shell());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SpoolError::Kind::kIo);
}

// 4 writers of 40 messages each give 160 distinct bodies.
constexpr int kWriters = 4;
constexpr int kEach = 40;

// Children of ConcurrentProcessesLoseAndRepeatNothing. The writer enqueues
// kEach messages "<w>:<i>" to the shell folder (argument 1) as sender "w<w>"
// (argument 2 is w).
TEST(SpoolChild, DISABLED_Writer) {
  const std::vector<std::string> args = testutil::child_arguments();
  ASSERT_EQ(args.size(), 2u);
  for (int i = 0; i < kEach; ++i) {
    ASSERT_TRUE(enqueue(args[0], "w" + args[1], args[1] + ":" + std::to_string(i)).ok());
  }
}

// The taker takes and marks delivered until it has seen every message (or
// gives up) and writes the bodies it took, one a line, to argument 2.
TEST(SpoolChild, DISABLED_Taker) {
  const std::vector<std::string> args = testutil::child_arguments();
  ASSERT_EQ(args.size(), 2u);
  std::string taken;
  int delivered = 0;
  // The round cap stops a taker that never sees all 160; the parent then finds the missing bodies
  // among those still pending.
  for (int round = 0; round < 100000 && delivered < kWriters * kEach; ++round) {
    auto t = take_pending(args[0]);
    ASSERT_TRUE(t.ok());
    std::vector<int64_t> ids;
    for (const auto& m : *t) ids.push_back(m.id);
    // An empty batch is a no-op, so rounds that find nothing cost no transaction.
    ASSERT_TRUE(mark_delivered(args[0], ids).ok());
    for (const auto& m : *t) taken += m.body + "\n";
    delivered += static_cast<int>(t->size());
  }
  testutil::write_file(args[1], taken);
}

// Several processes enqueue while another takes and marks: every message is
// delivered exactly once.
TEST_F(SpoolTest, ConcurrentProcessesLoseAndRepeatNothing) {
  ASSERT_EQ(count_pending(shell()).value(), 0);
  const fs::path taken = dir_.path() / "taken";
  std::vector<std::pair<std::string, std::vector<std::string>>> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back({"SpoolChild.DISABLED_Writer", {shell().string(), std::to_string(w)}});
  }
  children.push_back({"SpoolChild.DISABLED_Taker", {shell().string(), taken.string()}});
  std::vector<int> status(children.size(), -1);
  std::vector<std::thread> starters;
  for (size_t i = 0; i < children.size(); ++i) {
    // Each child starts from its own thread so all five run at once; its status stays -1 if the
    // launch itself fails.
    starters.emplace_back([&, i] {
      auto run = testutil::run_child_test(children[i].first, children[i].second);
      if (run.ok()) status[i] = run->exit_code.value_or(-1);
    });
  }
  for (std::thread& t : starters) t.join();
  for (size_t i = 0; i < children.size(); ++i)
    EXPECT_EQ(status[i], 0) << children[i].first << " " << i;
  const std::string all = testutil::read_file(taken);
  std::map<std::string, int> seen;
  size_t start = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
    ++seen[all.substr(start, nl - start)];
  }
  // Messages still pending are added, so a taker that gave up early still accounts for every body.
  for (const std::string& b : bodies()) ++seen[b];  // anything the taker left
  // 160 distinct bodies, each seen once: nothing lost and nothing delivered twice.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kEach));
  for (const auto& [body, times] : seen) EXPECT_EQ(times, 1) << body;
}

}  // namespace
}  // namespace qor::spool
