/*
 * Keeps a per-folder queue of text messages in an SQLite file. open() makes the folder and an
 * empty spool.db, configures the connection and creates or widens the tables; every queue
 * operation calls it and drops the connection on return. enqueue() checks and inserts a row with
 * ttl 0, then touches the marker file. take_pending() purges expired rows and reads the
 * undelivered ones by id, mark_delivered() flags a batch of ids inside one write transaction, and
 * count_pending() counts without purging. Expiry is judged against now_secs(), which purge_expired
 * and count_pending bind as ?1 through prepare_with_now.
 */
#include "store/spool.h"

#include <sqlite3.h>

#include <chrono>

#include "common/fatal.h"
#include "common/text.h"
#include "platform/file.h"

namespace qor::spool {
namespace schema {

const int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// Fails to compile if the combined flag value ever changes.
static_assert(kOpenFlags == 0x8046);

const char* const kCreateMessages =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0,\n"
    "            deferred INTEGER NOT NULL DEFAULT 0\n"
    "        )";
// Bring a table of an older layout up to date; they fail harmlessly on a
// table that already has the columns.
const char* const kAddDelivered =
    "ALTER TABLE messages ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0";
const char* const kAddDeferred =
    "ALTER TABLE messages ADD COLUMN deferred INTEGER NOT NULL DEFAULT 0";
const char* const kCreateWanSeen =
    "CREATE TABLE IF NOT EXISTS wan_seen (\n"
    "            op_id TEXT PRIMARY KEY,\n"
    "            at_ms INTEGER NOT NULL\n"
    "        )";
const char* const kInsertMessage =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds, deferred) "
    "VALUES (?1, ?2, ?3, ?4, 0)";

}  // namespace schema

namespace {

// Set right after opening, so configure and the schema statements already wait up to this long for
// a lock held by another connection or process.
constexpr std::chrono::milliseconds kFirstBusyTimeout{5000};

// Prepares `sql`, binds ?1 to now and returns the statement.
Result<db::Statement, SpoolError> prepare_with_now(db::Connection& conn, const char* sql) {
  // A failed prepare is returned unchanged; only a failed bind needs rewrapping, because its
  // Result type differs.
  Result<db::Statement, SpoolError> stmt = conn.prepare(sql);
  if (!stmt) return stmt;
  Result<void, SpoolError> bound = stmt->bind_i64(1, now_secs());
  if (!bound) return err(std::move(bound).error());
  return stmt;
}

}  // namespace

// duration_cast truncates toward zero, so once the count is known to be non-negative this is the
// floor: 1.9 s after the epoch gives 1.
int64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) throw Fatal("system clock before UNIX epoch");
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

Result<db::Connection, SpoolError> open(const std::filesystem::path& shell_dir) {
  // When this fails, the marker step below is skipped and both failures leave through the same
  // io_error return.
  IoResult<void> made = platform::create_dirs(shell_dir);
  const std::filesystem::path file = shell_dir / "spool.db";
  // SQLite creates a database with its own mode, and its journal and shared
  // memory files with the database's: an empty file of ours is an empty
  // database that gives all of them our access.
  if (made) made = platform::create_empty_file(file);
  if (!made) return err(SpoolError::io_error(std::move(made).error()));
  Result<db::Connection, SpoolError> conn = db::Connection::open(file, schema::kOpenFlags);
  if (!conn) return conn;
  // The timeout must precede configure and the CREATE statements, or those would fail at once on a
  // locked database.
  conn->set_busy_timeout(kFirstBusyTimeout);
  Result<void, SpoolError> configured = db::configure(*conn);
  if (!configured) return err(std::move(configured).error());
  // The table must exist before the two ALTERs, whose errors are dropped; a failure here or from
  // wan_seen fails the whole open.
  Result<void, SpoolError> created = conn->exec(schema::kCreateMessages);
  if (!created) return err(std::move(created).error());
  (void)conn->exec(schema::kAddDelivered);
  (void)conn->exec(schema::kAddDeferred);
  created = conn->exec(schema::kCreateWanSeen);
  if (!created) return err(std::move(created).error());
  return conn;
}

// With now = 1000, a row created at 985 with ttl 10 ends at 995 < 1000 and is deleted; one created
// at 990 ends at exactly 1000 and stays. Rows with ttl 0 or below never match.
Result<void, SpoolError> purge_expired(db::Connection& conn) {
  Result<db::Statement, SpoolError> stmt = prepare_with_now(
      conn, "DELETE FROM messages WHERE ttl_seconds > 0 AND created_at + ttl_seconds < ?1");
  if (!stmt) return err(std::move(stmt).error());
  // DELETE yields no rows, so one step runs it to completion and its bool is ignored.
  Result<bool, SpoolError> done = stmt->step();
  if (!done) return err(std::move(done).error());
  return {};
}

Result<void, SpoolError> enqueue(const std::filesystem::path& shell_dir, std::string_view from_id,
                                 std::string_view body) {
  // Checked before open(), so refused text creates neither the folder nor the database.
  if (!is_valid_utf8(from_id) || !is_valid_utf8(body)) {
    return err(
        SpoolError::io_error(IoError(IoKind::kInvalidData, "spool message is not valid UTF-8")));
  }
  Result<db::Connection, SpoolError> conn = open(shell_dir);
  if (!conn) return err(std::move(conn).error());
  {
    Result<db::Statement, SpoolError> stmt = conn->prepare(schema::kInsertMessage);
    if (!stmt) return err(std::move(stmt).error());
    // All four binds run as the list is built, left to right, and the loop then returns the first
    // failure. ttl 0 in ?4 is what the expiry queries treat as never expiring.
    for (Result<void, SpoolError> b : {stmt->bind_text(1, from_id), stmt->bind_text(2, body),
                                       stmt->bind_i64(3, now_secs()), stmt->bind_i64(4, 0)}) {
      if (!b) return b;
    }
    Result<bool, SpoolError> done = stmt->step();
    if (!done) return err(std::move(done).error());
  }
  // Reached only after the insert has stepped; the marker's own write failure is ignored.
  touch_marker(shell_dir);
  return {};
}

Result<std::vector<SpoolMessage>, SpoolError> take_pending(const std::filesystem::path& shell_dir) {
  Result<db::Connection, SpoolError> conn = open(shell_dir);
  if (!conn) return err(std::move(conn).error());
  // Purging first deletes expired rows for good instead of merely skipping them, unlike
  // count_pending.
  Result<void, SpoolError> purged = purge_expired(*conn);
  if (!purged) return err(std::move(purged).error());
  Result<db::Statement, SpoolError> stmt = conn->prepare(
      "SELECT id, from_id, body, created_at FROM messages WHERE delivered = 0 ORDER BY id ASC");
  if (!stmt) return err(std::move(stmt).error());
  std::vector<SpoolMessage> out;
  for (;;) {
    Result<bool, SpoolError> row = stmt->step();
    if (!row || !*row) break;  // a failure ends the list: the rows read so far stand
    // Types are checked before any column is read, so a blob body or a text or real created_at is
    // skipped rather than read.
    if (stmt->column_type(0) != db::ColumnType::kInteger ||
        stmt->column_type(1) != db::ColumnType::kText ||
        stmt->column_type(2) != db::ColumnType::kText ||
        stmt->column_type(3) != db::ColumnType::kInteger) {
      continue;
    }
    SpoolMessage m{stmt->column_i64(0), stmt->column_text(1), stmt->column_text(2),
                   stmt->column_i64(3)};
    if (!is_valid_utf8(m.from_id) || !is_valid_utf8(m.body)) continue;
    out.push_back(std::move(m));
  }
  return out;
}

Result<int64_t, SpoolError> count_pending(const std::filesystem::path& shell_dir) {
  Result<db::Connection, SpoolError> conn = open(shell_dir);
  if (!conn) return err(std::move(conn).error());
  // The exact opposite of purge_expired's test: a row whose end equals now is still counted,
  // matching the row take_pending would keep.
  Result<db::Statement, SpoolError> stmt =
      prepare_with_now(*conn,
                       "SELECT COUNT(*) FROM messages WHERE delivered = 0 AND "
                       "(ttl_seconds <= 0 OR created_at + ttl_seconds >= ?1)");
  if (!stmt) return err(std::move(stmt).error());
  Result<bool, SpoolError> row = stmt->step();
  if (!row) return err(std::move(row).error());
  // COUNT(*) yields one row; the zero branch only covers a step that reports none.
  return *row ? stmt->column_i64(0) : int64_t{0};
}

Result<void, SpoolError> mark_delivered(const std::filesystem::path& shell_dir,
                                        const std::vector<int64_t>& ids) {
  // Returns before open(), so an empty list creates no folder or file.
  if (ids.empty()) return {};
  Result<db::Connection, SpoolError> conn = open(shell_dir);
  if (!conn) return err(std::move(conn).error());
  // Any failure below closes the connection with the transaction open, which
  // rolls it back: no row of this call is marked.
  Result<void, SpoolError> begun = conn->exec("BEGIN IMMEDIATE");
  // IMMEDIATE takes the write lock at BEGIN, so a busy database fails or waits here, before any
  // row is touched.
  if (!begun) return begun;
  {
    Result<db::Statement, SpoolError> stmt =
        conn->prepare("UPDATE messages SET delivered = 1 WHERE id = ?1");
    if (!stmt) return err(std::move(stmt).error());
    for (int64_t id : ids) {
      // An id with no row updates nothing and still steps without error.
      if (Result<void, SpoolError> b = stmt->bind_i64(1, id); !b) return b;
      Result<bool, SpoolError> done = stmt->step();
      if (!done) return err(std::move(done).error());
      // The reset lets the same statement be rebound and stepped for the next id.
      stmt->reset();
    }
  }
  // The call's result is COMMIT's; a failed COMMIT falls under the rollback on close noted above.
  return conn->exec("COMMIT");
}

// Writes empty content, so a marker that holds text is emptied; any write error is dropped.
void touch_marker(const std::filesystem::path& shell_dir) {
  (void)platform::write_file(shell_dir / ".has-messages", "");
}

}  // namespace qor::spool
