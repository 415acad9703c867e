#include "platform/file_lock.h"

#include <utility>

namespace qor::platform {

// acquire() and release() are the platform's own (file_lock_posix.cpp,
// file_lock_win.cpp).

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace qor::platform
