// Whole-file replacement that readers never see half done: the bytes go to a
// temporary sibling of the target, which a rename then puts in its place.
//
// The temporary name is the target's name, ".tmp", and a suffix unique to the
// writing process and call, so simultaneous writers of one target never touch
// each other's file; the last rename wins. No lock is taken and nothing is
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
// `target` keeps its content). Readers see no file or the whole file.
IoResult<void> atomic_create(const std::filesystem::path& target, std::string_view bytes,
                             platform::FileAccess access = platform::FileAccess::kShared);

// The temporary sibling for `target`, unique to this call:
// "<name>.tmp.<pid>.<n>", with "epoch" for a name that is missing or not
// valid UTF-8 (joined onto the path itself when it has no last component).
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Renames `from` over `to`, with retry(kRenameAttempts, ...).
IoResult<void> rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);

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
