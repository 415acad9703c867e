/*
 * Moves and deletion of a TempDir: an empty path marks an owner that deletes nothing, so every
 * move empties its source and release empties the path once it has deleted.
 */
#include "platform/temp_dir.h"

#include <system_error>

namespace qor::platform {

// create() is the platform's own (temp_dir_posix.cpp, temp_dir_win.cpp).

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  // Without this check, a self-move would delete the folder and leave this object empty.
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { release(); }

void TempDir::release() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace qor::platform
