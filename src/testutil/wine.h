// Whether the tests run under Wine, for the few Windows tests that need what
// Wine lacks and are skipped there with a reason.
#ifndef QOR_TESTUTIL_WINE_H_
#define QOR_TESTUTIL_WINE_H_

#include <optional>
#include <string>

namespace qor::testutil {

// True in a Windows program that Wine runs (its ntdll exports
// wine_get_version); false on Windows itself and on every other system.
bool under_wine();

// Why a process tree cannot be ended here, or nothing when it can: Wine's
// taskkill has no /T.
std::optional<std::string> no_tree_kill();

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_WINE_H_
