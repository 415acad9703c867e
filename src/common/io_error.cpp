#include "common/io_error.h"

#include <cerrno>
#include <cstring>

namespace qor {
namespace {

// strerror_r in either of its forms: GNU's returns the text, the POSIX one
// fills the buffer.
[[maybe_unused]] std::string text_of(const char* text, const char*) { return text; }
[[maybe_unused]] std::string text_of(int failed, const char* buffer) {
  return failed == 0 ? buffer : "Unknown error";
}

// The C library's text for an errno value, as strerror gives it. glibc's
// strerror may share one buffer between threads; the Windows one keeps a
// buffer per thread.
std::string errno_text(int errnum) {
#ifdef _WIN32
  return std::strerror(errnum);
#else
  char buffer[256] = {};
  return text_of(strerror_r(errnum, buffer, sizeof buffer), buffer);
#endif
}

}  // namespace

std::string_view io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::kInvalidData: return "InvalidData";
    case IoKind::kTimedOut: return "TimedOut";
    case IoKind::kNotFound: return "NotFound";
    case IoKind::kUnexpectedEof: return "UnexpectedEof";
    case IoKind::kPermissionDenied: return "PermissionDenied";
    case IoKind::kAlreadyExists: return "AlreadyExists";
    case IoKind::kAddrInUse: return "AddrInUse";
    case IoKind::kConnectionRefused: return "ConnectionRefused";
    case IoKind::kBrokenPipe: return "BrokenPipe";
    case IoKind::kNoRoom: return "NoRoom";
    case IoKind::kOther: return "Other";
  }
  return "Other";
}

IoKind IoError::kind_of_errno(int errnum) {
  switch (errnum) {
    case ENOENT: return IoKind::kNotFound;
    case EACCES:
    case EPERM: return IoKind::kPermissionDenied;
    case EEXIST: return IoKind::kAlreadyExists;
    case EADDRINUSE: return IoKind::kAddrInUse;
    case ECONNREFUSED: return IoKind::kConnectionRefused;
    case EPIPE:
    case ECONNRESET: return IoKind::kBrokenPipe;
    case ETIMEDOUT:
    case EAGAIN: return IoKind::kTimedOut;
    default: return IoKind::kOther;
  }
}

IoError IoError::from_errno(int errnum, std::string_view what) {
  std::string msg(what);
  msg += ": ";
  msg += errno_text(errnum);
  return IoError(kind_of_errno(errnum), std::move(msg), errnum);
}

}  // namespace qor
