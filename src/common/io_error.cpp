#include "common/io_error.h"

#include <cerrno>
#include <cstring>

namespace qor {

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
  msg += std::strerror(errnum);
  return IoError(kind_of_errno(errnum), std::move(msg), errnum);
}

}  // namespace qor
