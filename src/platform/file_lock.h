// An exclusive lock between processes (and between threads: each acquire
// is its own holder), held through a lock file that exists only while the
// lock is held.
//
// The lock is advisory: it keeps out other holders of the same path and
// nothing else. Acquiring creates the file when it is missing and blocks
// until no other holder has it; releasing removes the file and then lets go.
// A holder that dies releases its lock with its process and may leave the
// empty file behind; the next holder takes that file over and removes it
// in turn. The descriptor is not inherited by child processes, so a program
// started while the lock is held never keeps it.
//
// POSIX: flock(2) on the file. Windows: LockFileEx on a handle opened with
// FILE_SHARE_DELETE; both re-check after locking that the path still names
// the locked file, since a holder may have removed it in between.
#ifndef QOR_PLATFORM_FILE_LOCK_H_
#define QOR_PLATFORM_FILE_LOCK_H_

#include <cstdint>
#include <filesystem>

#include "common/io_error.h"

namespace qor::platform {

class FileLock {
 public:
  // Waits until this caller holds the lock of `path`; the folder must exist.
  static IoResult<FileLock> acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // removes the file, then releases; failures are ignored

 private:
  FileLock(std::filesystem::path path, std::intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}
  void release();

  std::filesystem::path path_;
  std::intptr_t handle_ = -1;  // a descriptor here, a HANDLE on Windows; -1 when moved from
};

}  // namespace qor::platform

#endif  // QOR_PLATFORM_FILE_LOCK_H_
