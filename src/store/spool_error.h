// SpoolError: the error of every spool and database operation, an SQLite
// failure with its codes and message, or the I/O error of creating the shell
// folder (or of a message that cannot be stored as text).
#ifndef QOR_STORE_SPOOL_ERROR_H_
#define QOR_STORE_SPOOL_ERROR_H_

#include <string>

#include "common/io_error.h"

namespace qor::spool {

struct SpoolError {
  enum class Kind { kSqlite, kIo };
  Kind kind = Kind::kSqlite;
  int primary = 0;      // kSqlite: the primary result code (SQLITE_BUSY, ...)
  int extended = 0;     // kSqlite: the extended result code
  std::string message;  // kSqlite: the connection's error message (db::last_error)
  IoError io;           // kIo

  static SpoolError sqlite(int extended_code, std::string message);
  static SpoolError io_error(IoError e);

  // The SQLite message, or the I/O error's own text.
  const std::string& text() const { return kind == Kind::kSqlite ? message : io.message; }
};

}  // namespace qor::spool

#endif  // QOR_STORE_SPOOL_ERROR_H_
