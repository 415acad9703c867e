/*
 * Holds FolderLock's platform-independent parts: moves hand the handle over and leave -1 behind,
 * destruction goes through release(), and held_too_long builds the timeout error.
 */
#include "platform/file.h"

#include <utility>

#include "common/deadline.h"
#include "common/path_text.h"

namespace qor::platform {

// The file operations, FolderLock::acquire() and release() are the
// platform's own (file_posix.cpp, file_win.cpp).

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

// Releases any lock this object holds before taking the other's; the self-check keeps
// self-assignment from dropping its own lock.
FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

// Each FolderLock, moved-from ones included, goes through release() here.
FolderLock::~FolderLock() { release(); }

IoError FolderLock::held_too_long(const std::filesystem::path& folder,
                                  std::chrono::milliseconds within, const std::string& holder) {
  return IoError(IoKind::kTimedOut, "lock folder " + path_text(folder) + ": held for more than " +
                                        duration_text(within) + " by " + holder);
}

}  // namespace qor::platform
