// The spool database's open flags, layout and the statement that adds a
// message. The spool runs these texts, and the raw-SQLite baseline of its
// benchmark runs the very same ones, so the two do the same work.
#ifndef QOR_STORE_SPOOL_SCHEMA_H_
#define QOR_STORE_SPOOL_SCHEMA_H_

#include <sqlite3.h>

namespace qor::spool::schema {

inline constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

inline constexpr const char* kCreateMessages =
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
inline constexpr const char* kAddDelivered =
    "ALTER TABLE messages ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0";
inline constexpr const char* kAddDeferred =
    "ALTER TABLE messages ADD COLUMN deferred INTEGER NOT NULL DEFAULT 0";
inline constexpr const char* kCreateWanSeen =
    "CREATE TABLE IF NOT EXISTS wan_seen (\n"
    "            op_id TEXT PRIMARY KEY,\n"
    "            at_ms INTEGER NOT NULL\n"
    "        )";

// ?1 from_id, ?2 body, ?3 created_at (seconds), ?4 ttl_seconds.
inline constexpr const char* kInsertMessage =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds, deferred) "
    "VALUES (?1, ?2, ?3, ?4, 0)";

}  // namespace qor::spool::schema

#endif  // QOR_STORE_SPOOL_SCHEMA_H_
