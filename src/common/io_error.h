// IoError: the error of the store and the daemon, a kind and a message.
#ifndef QOR_COMMON_IO_ERROR_H_
#define QOR_COMMON_IO_ERROR_H_

#include <string>
#include <string_view>

#include "common/result.h"

namespace qor {

enum class IoKind {
  kInvalidData,
  kTimedOut,
  kNotFound,
  kUnexpectedEof,
  kPermissionDenied,
  kAlreadyExists,
  kAddrInUse,
  kConnectionRefused,
  kBrokenPipe,
  kNoRoom,  // a budget had no room for the request; the client may try again
  kOther,
};

// The kind's name as it appears in debug texts ("InvalidData", "NotFound").
std::string_view io_kind_name(IoKind kind);

struct IoError {
  IoKind kind = IoKind::kOther;
  std::string message;
  // The operating system's error number (errno), 0 when the error has none.
  // Callers that retry on particular codes (a busy file) look at it.
  int code = 0;

  IoError() = default;
  IoError(IoKind k, std::string m) : kind(k), message(std::move(m)) {}
  IoError(IoKind k, std::string m, int c) : kind(k), message(std::move(m)), code(c) {}

  // The kind an errno value maps to (ENOENT -> kNotFound, ...).
  static IoKind kind_of_errno(int errnum);
  // An error from errno: "<what>: <strerror>" with the matching kind.
  static IoError from_errno(int errnum, std::string_view what);

  // The message alone, as the system prints an I/O error.
  const std::string& text() const { return message; }
};

template <class T>
using IoResult = Result<T, IoError>;

}  // namespace qor

#endif  // QOR_COMMON_IO_ERROR_H_
