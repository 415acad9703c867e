// Who may open a file or folder, for tests of what the store creates for
// secrets (platform::FileAccess::kOwnerOnly).
#ifndef QOR_TESTUTIL_ACCESS_H_
#define QOR_TESTUTIL_ACCESS_H_

#include <filesystem>
#include <functional>

namespace qor::testutil {

// Whether only its owner may open `p`. POSIX: mode 0600 for a file, 0700
// for a folder. Windows: a DACL that inherits nothing and allows access to
// the current user and the system only (under Wine, which keeps no DACL
// control flags for files, the entries alone). False when `p` cannot be read.
bool is_owner_only(const std::filesystem::path& p);

// Opens `p` to every user (mode 0644 / 0755; on Windows a DACL that also
// allows Everyone), as a file left by some other writer could be.
void make_readable_by_all(const std::filesystem::path& p);

// Runs `f` with file access checked as an unprivileged user (uid 65534), so
// that a read-only folder stays read-only for a test run as root. POSIX;
// elsewhere it just runs `f`.
void as_unprivileged(const std::function<void()>& f);

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_ACCESS_H_
