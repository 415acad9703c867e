/*
 * Maps each link::ErrorKind to its upper-case diagnostic tag. It prints a LinkError through
 * Console::diag, so a lifecycle failure ends as one "TAG: reason" line and exit status
 * kExitFailed.
 */
#include "qor/link_diag.h"

#include "qor/exit_codes.h"

namespace qor::cli {

std::string_view tag_of(link::ErrorKind kind) {
  using link::ErrorKind;
  switch (kind) {
    case ErrorKind::kInvalidName: return "INVALID_NAME";
    case ErrorKind::kUnknownOwner: return "UNKNOWN_OWNER";
    case ErrorKind::kUnknownAdapter: return "UNKNOWN_ADAPTER";
    case ErrorKind::kAdapterUnreadable: return "ADAPTER_UNREADABLE";
    case ErrorKind::kNotAShellAdapter: return "NOT_A_SHELL_ADAPTER";
    case ErrorKind::kUnknownShell: return "UNKNOWN_SHELL";
    case ErrorKind::kAliasTaken: return "ALIAS_TAKEN";
    case ErrorKind::kUnknownDriveType: return "UNKNOWN_DRIVE_TYPE";
    case ErrorKind::kNotLinked: return "NOT_LINKED";
    case ErrorKind::kSpawnFailed: return "SPAWN_FAILED";
    case ErrorKind::kRelinkFailed: return "RELINK_FAILED";
    case ErrorKind::kStoreFailed: return "STORE_FAILED";
    case ErrorKind::kDaemonStartFailed: return "DAEMON_START_FAILED";
    case ErrorKind::kDriveFailed: return "DRIVE_FAILED";
    case ErrorKind::kDriveUnconfirmed: return "DRIVE_UNCONFIRMED";
    case ErrorKind::kDriveHubUnreachable: return "DRIVE_HUB_UNREACHABLE";
    // The tag for kTokenUnreadable carries a LINK_ prefix that the enumerator's own name lacks.
    case ErrorKind::kTokenUnreadable: return "LINK_TOKEN_UNREADABLE";
  }
  // Reached when `kind` matches none of the cases above, for example a value cast from an integer;
  // the diagnostic then still gets a tag.
  return "FAILED";
}

int print_link_error(const link::LinkError& e, Console& console) {
  console.diag(tag_of(e.kind), e.reason);
  return kExitFailed;
}

}  // namespace qor::cli
