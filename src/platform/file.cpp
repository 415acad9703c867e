#include "platform/file.h"

#include <utility>

namespace qor::platform {

// The file operations, FolderLock::acquire() and release() are the
// platform's own (file_posix.cpp, file_win.cpp).

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() { release(); }

}  // namespace qor::platform
