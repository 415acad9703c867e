// The error of the shell's lifecycle (spawn, drive, relink, bind, poll): a
// kind that says what refused or failed, and a one-line reason naming what
// it concerns, ready to be shown. A reason never holds a link token.
#ifndef QOR_LINK_LINK_ERROR_H_
#define QOR_LINK_LINK_ERROR_H_

#include <string>

#include "common/result.h"

namespace qor::link {

enum class ErrorKind {
  kInvalidName,          // a name that is not a plain path component
  kUnknownOwner,         // no owl record for the owner
  kUnknownAdapter,       // no adapter of that name is registered
  kAdapterUnreadable,    // the adapter's record or manifest cannot be read
  kNotAShellAdapter,     // a harness adapter, which hosts no shells
  kUnknownShell,         // the owner has no shell with that id or alias
  kAliasTaken,           // the alias names, or could come to name, another shell
  kUnknownDriveType,     // the adapter declares no such drive type
  kNotLinked,            // no shell holds the given link token
  kSpawnFailed,          // no token, an empty spawn template, or the program did not start
  kRelinkFailed,         // no new link token
  kStoreFailed,          // a file or folder of the owlery could not be read or written
  kDaemonStartFailed,    // no drive hub answered and the daemon did not start
  kDriveFailed,          // the drive hub did not take the frame
  kDriveUnconfirmed,     // the frame was sent but the drive hub did not confirm it
  kDriveHubUnreachable,  // the drive hub did not answer a poll
  kTokenUnreadable,      // a shell's link.token exists but cannot be read
};

struct LinkError {
  ErrorKind kind;
  std::string reason;
};

template <class T>
using LinkResult = Result<T, LinkError>;

}  // namespace qor::link

#endif  // QOR_LINK_LINK_ERROR_H_
