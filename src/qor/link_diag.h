// The diagnostic of a refused or failed lifecycle operation: its tag, which
// says what went wrong in one upper-case word, then the error's reason.
#ifndef QOR_QOR_LINK_DIAG_H_
#define QOR_QOR_LINK_DIAG_H_

#include <string_view>

#include "link/link_error.h"
#include "qor/console.h"

namespace qor::cli {

// "INVALID_NAME", "UNKNOWN_OWNER", ...: the tag of an error kind.
std::string_view tag_of(link::ErrorKind kind);

// Prints `e` as one diagnostic line and returns kExitFailed.
int print_link_error(const link::LinkError& e, Console& console);

}  // namespace qor::cli

#endif  // QOR_QOR_LINK_DIAG_H_
