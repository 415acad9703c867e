// A thin owner of SQLite connections and statements, and the set-up every
// connection of the store gets: the busy timeout from
// QOR_REGISTRY_BUSY_TIMEOUT_MS and the write-ahead journal.
//
// A Connection is opened without SQLite's own mutex: it and its statements
// belong to one thread at a time. Statements must be destroyed before their
// connection; the connection closes when its owner lets it go.
#ifndef QOR_STORE_DB_H_
#define QOR_STORE_DB_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/clock.h"
#include "store/spool_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qor::db {

using spool::SpoolError;

enum class ColumnType { kInteger, kFloat, kText, kBlob, kNull };

class Statement {
 public:
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  ~Statement();

  // Parameters count from 1 (?1).
  Result<void, SpoolError> bind_i64(int index, int64_t value);
  Result<void, SpoolError> bind_text(int index, std::string_view value);

  // Runs to the next row: true when a row is ready, false when done.
  Result<bool, SpoolError> step();
  // Makes the statement ready to run again; bindings stay.
  void reset();

  // Columns of the current row, counting from 0.
  ColumnType column_type(int col) const;
  int64_t column_i64(int col) const;
  std::string column_text(int col) const;  // the raw bytes, NULs included

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  // Opens `file` with the given SQLite open flags, extended result codes on.
  // `file` is always a file name, never a URI, whatever the flags.
  static Result<Connection, SpoolError> open(const std::filesystem::path& file, int flags);

  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  ~Connection();

  Result<Statement, SpoolError> prepare(std::string_view sql);
  // Prepares one statement and runs it to the end, ignoring any rows.
  Result<void, SpoolError> exec(std::string_view sql);
  // While the database is locked, each statement tries again every
  // millisecond of `clock` for up to `timeout` (at most INT_MAX ms, as
  // SQLite's own busy timeout); 0 or less gives up at once. The clock must
  // outlive the connection.
  void set_busy_timeout(std::chrono::milliseconds timeout,
                        platform::Clock& clock = platform::real_clock());

 private:
  struct BusyWait;
  static int on_busy(void* wait, int tries);
  Connection(sqlite3* db, std::unique_ptr<BusyWait> busy);
  sqlite3* db_;
  std::unique_ptr<BusyWait> busy_;  // the busy handler's state; its address stays put
};

// The current SQLite failure of a connection as an error. A failure of the
// disk (I/O error, full, cannot open) names after SQLite's message the
// database (`file`, else the connection's own), the step that failed and
// the system's reason, where SQLite says them.
SpoolError last_error(sqlite3* db, std::string_view file = {});

// QOR_REGISTRY_BUSY_TIMEOUT_MS, read at every call: decimal digits after at
// most one '+', greater than 0, capped at INT_MAX ms; anything else (unset,
// empty, white space, a sign '-', letters, 0, beyond 64 bits) gives 5000 ms.
std::chrono::milliseconds busy_timeout();

// Sets busy_timeout(), then switches to the write-ahead journal, trying up to
// 200 times while the database is busy or locked (sleeping attempt % 10 + 5
// ms on `clock` after each busy try); if it stays busy the connection keeps
// its journal mode and set-up still succeeds. Any other failure is returned.
Result<void, SpoolError> configure(Connection& conn,
                                   platform::Clock& clock = platform::real_clock());

}  // namespace qor::db

#endif  // QOR_STORE_DB_H_
