#include "store/db.h"

#include <sqlite3.h>

#include <climits>
#include <optional>

#include "common/text.h"
#include "platform/env.h"
#include "platform/os_error.h"

namespace qor {

namespace spool {
SpoolError SpoolError::sqlite(int extended_code, std::string msg) {
  SpoolError e;
  e.kind = Kind::kSqlite;
  e.extended = extended_code;
  e.primary = extended_code & 0xFF;
  e.message = std::move(msg);
  return e;
}

SpoolError SpoolError::io_error(IoError err) {
  SpoolError e;
  e.kind = Kind::kIo;
  e.io = std::move(err);
  return e;
}
}  // namespace spool

namespace db {
namespace {

constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};
constexpr int kJournalAttempts = 200;

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// What failed, for the extended codes of a disk failure that say it.
const char* disk_step(int extended) {
  switch (extended) {
    case SQLITE_IOERR_READ:
    case SQLITE_IOERR_SHORT_READ: return "read";
    case SQLITE_IOERR_WRITE: return "write";
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_DIR_FSYNC: return "sync";
    case SQLITE_IOERR_TRUNCATE: return "truncate";
    case SQLITE_IOERR_FSTAT: return "stat";
    case SQLITE_IOERR_DELETE: return "delete";
    case SQLITE_IOERR_LOCK:
    case SQLITE_IOERR_RDLOCK:
    case SQLITE_IOERR_UNLOCK: return "lock";
    case SQLITE_IOERR_SHMOPEN:
    case SQLITE_IOERR_SHMSIZE:
    case SQLITE_IOERR_SHMMAP: return "shared memory";
    default: return nullptr;
  }
}

}  // namespace

SpoolError last_error(sqlite3* db, std::string_view file) {
  if (db == nullptr) return SpoolError::sqlite(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
  const int code = sqlite3_extended_errcode(db);
  std::string message = sqlite3_errmsg(db);
  // SQLite says only that the disk failed ("disk I/O error", "database or
  // disk is full"): add which database, the step that failed, and the
  // system's reason where SQLite kept it (it keeps none for a commit).
  const int primary = code & 0xFF;
  if (primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN) {
    const char* opened = sqlite3_db_filename(db, "main");
    std::string cause(file.empty() && opened != nullptr ? std::string_view(opened) : file);
    if (const char* step = disk_step(code)) cause += std::string(": ") + step + " failed";
    if (const int system = sqlite3_system_errno(db); system != 0) {
      cause += (cause.empty() ? "" : ": ") + platform::os_error_text(system);
    }
    if (!cause.empty()) message += " (" + cause + ")";
  }
  return SpoolError::sqlite(code, std::move(message));
}

Statement::Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}
Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void, SpoolError> Statement::bind_i64(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return err(last_error(db_));
  return {};
}

Result<void, SpoolError> Statement::bind_text(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return err(last_error(db_));
  }
  return {};
}

Result<bool, SpoolError> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(last_error(db_));
}

void Statement::reset() { sqlite3_reset(stmt_); }

ColumnType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return ColumnType::kInteger;
    case SQLITE_FLOAT: return ColumnType::kFloat;
    case SQLITE_TEXT: return ColumnType::kText;
    case SQLITE_BLOB: return ColumnType::kBlob;
    default: return ColumnType::kNull;
  }
}

int64_t Statement::column_i64(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string Statement::column_text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr || n <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

Result<Connection, SpoolError> Connection::open(const std::filesystem::path& file, int flags) {
  // With URI names on (SQLITE_OPEN_URI), a name that starts with "file:" is
  // parsed as a URI: a relative folder of that name would send the database
  // elsewhere, or nowhere. "./" keeps it the plain file name it is.
  std::string name = file.string();
  if (name.rfind("file:", 0) == 0) name.insert(0, "./");
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SpoolError e = db ? last_error(db, name) : SpoolError::sqlite(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return err(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db, std::make_unique<BusyWait>());
}

struct Connection::BusyWait {
  std::chrono::milliseconds timeout{0};
  platform::Clock* clock = &platform::real_clock();
  platform::Clock::TimePoint since;
};

// SQLite's own busy timeout sleeps ever longer between tries, up to 100 ms,
// while a newcomer tries at once: with several processes writing one spool in
// turn, a waiter can lose every try for the whole timeout. Trying every
// millisecond keeps the waiters in step with the newcomers.
int Connection::on_busy(void* arg, int tries) {
  auto* wait = static_cast<BusyWait*>(arg);
  const auto now = wait->clock->now();
  if (tries == 0) wait->since = now;  // a new wait for a lock begins
  if (now - wait->since >= wait->timeout) return 0;
  wait->clock->sleep_for(std::chrono::milliseconds(1));
  return 1;
}

Connection::Connection(sqlite3* db, std::unique_ptr<BusyWait> busy)
    : db_(db), busy_(std::move(busy)) {}
Connection::Connection(Connection&& o) noexcept : db_(o.db_), busy_(std::move(o.busy_)) {
  o.db_ = nullptr;
}
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    sqlite3_close_v2(db_);
    db_ = o.db_;
    busy_ = std::move(o.busy_);
    o.db_ = nullptr;
  }
  return *this;
}
// An open transaction is rolled back by the close.
Connection::~Connection() { sqlite3_close_v2(db_); }

Result<Statement, SpoolError> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return err(last_error(db_));
  }
  return Statement(db_, stmt);
}

Result<void, SpoolError> Connection::exec(std::string_view sql) {
  Result<Statement, SpoolError> stmt = prepare(sql);
  if (!stmt) return err(std::move(stmt).error());
  for (;;) {
    Result<bool, SpoolError> row = stmt->step();
    if (!row) return err(std::move(row).error());
    if (!*row) return {};
  }
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout, platform::Clock& clock) {
  const int64_t ms = timeout.count();
  busy_->timeout = std::chrono::milliseconds(ms > INT_MAX ? INT_MAX : (ms < 0 ? 0 : ms));
  busy_->clock = &clock;
  sqlite3_busy_handler(db_, &on_busy, busy_.get());
}

std::chrono::milliseconds busy_timeout() {
  const std::optional<std::string> raw = platform::get_env("QOR_REGISTRY_BUSY_TIMEOUT_MS");
  if (!raw || !is_valid_utf8(*raw)) return kDefaultBusyTimeout;
  const std::optional<uint64_t> ms = parse_u64(*raw);
  if (!ms || *ms == 0) return kDefaultBusyTimeout;
  return std::chrono::milliseconds(*ms > INT_MAX ? INT_MAX : static_cast<int64_t>(*ms));
}

Result<void, SpoolError> configure(Connection& conn, platform::Clock& clock) {
  conn.set_busy_timeout(busy_timeout());
  for (int attempt = 0; attempt < kJournalAttempts; ++attempt) {
    Result<void, SpoolError> r = conn.exec("PRAGMA journal_mode=WAL");
    if (r) return r;
    const int primary = r.error().primary;
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) return r;
    clock.sleep_for(std::chrono::milliseconds(attempt % 10 + 5));
  }
  // Still busy: keep the current journal mode.
  return {};
}

}  // namespace db
}  // namespace qor
