// Whole-file replacement that readers never see half done: the bytes go to a
// temporary sibling of the target, which a rename then puts in its place.
//
// The temporary name is the target's name with ".tmp". A writer holds the
// folder's lock (platform::FolderLock) from before it writes that file until
// the rename, so simultaneous writers in any process take turns and the last
// rename wins; readers take no lock. Where the file system has files without
// a name (Linux O_TMPFILE), the bytes are written to such a file, which gets
// the temporary name only when complete. A writer killed part way leaves at
// most that one file, which the next writer of the target finds by its name
// and removes: nothing a crash leaves lasts beyond the next write. Nothing is
// flushed to stable storage. Safe from any thread.
#ifndef QOR_STORE_ATOMIC_H_
#define QOR_STORE_ATOMIC_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/io_error.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace qor::atomic {

constexpr uint32_t kRenameAttempts = 10;

// Replaces the content of `target` with `bytes`. The folder must exist. A
// failed write or a rename that finally fails deletes the temporary file and
// returns the error; `target` keeps its old content. `access` applies to the
// new file (kOwnerOnly for secrets).
IoResult<void> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                            platform::FileAccess access = platform::FileAccess::kShared);

// Like atomic_write, but never replaces: the new file is linked into place
// only when `target` does not exist yet (kAlreadyExists otherwise, and
// `target` keeps its content). Readers see no file or the whole file. Where
// the file system has files without a name it uses no temporary name at all,
// so a writer that dies leaves no second link to the file.
IoResult<void> atomic_create(const std::filesystem::path& target, std::string_view bytes,
                             platform::FileAccess access = platform::FileAccess::kShared);

// The temporary sibling for `target`: "<name>.tmp", with "epoch" for a name
// that is missing or not valid UTF-8 (joined onto the path itself when it
// has no last component).
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Renames `from` over `to`, with retry(kRenameAttempts, ...).
IoResult<void> rename_with_retry(const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// Runs `op` until it succeeds, fails with an error that is not transient, or
// has failed `attempts` times; returns the last result. After the n-th
// transient failure (not after the last) it sleeps backoff(n) on `clock`.
IoResult<void> retry(uint32_t attempts, const std::function<IoResult<void>()>& op,
                     platform::Clock& clock = platform::real_clock());

// A sharing conflict worth retrying: an error code of permission denied
// (EACCES, EPERM) or busy (EBUSY); without a code, the permission-denied kind.
bool is_transient(const IoError& e);

// min(2 * failures, 50) milliseconds.
std::chrono::milliseconds backoff(uint32_t failures);

}  // namespace qor::atomic

#endif  // QOR_STORE_ATOMIC_H_
