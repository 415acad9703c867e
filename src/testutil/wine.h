// Whether the tests run under Wine, for the few Windows tests that need what
// Wine lacks and are skipped there with a reason.
#ifndef QOR_TESTUTIL_WINE_H_
#define QOR_TESTUTIL_WINE_H_

namespace qor::testutil {

// True in a Windows program that Wine runs (its ntdll exports
// wine_get_version); false on Windows itself and on every other system.
bool under_wine();

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_WINE_H_
