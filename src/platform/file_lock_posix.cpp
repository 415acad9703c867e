#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace qor::platform {
namespace {

IoError errno_error(std::string_view what, const std::filesystem::path& path) {
  return IoError::from_errno(errno, std::string(what) + " " + path.string());
}

// Whether `path` still names the file open on `fd`.
IoResult<bool> still_named(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0) return err(errno_error("lock", path));
  if (::stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    return err(errno_error("lock", path));
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

IoResult<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return err(errno_error("create lock", path));
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    // The holder before us removed the file as it let go: a lock on a file
    // that no longer has this name keeps nobody out. Open the name again.
    IoResult<bool> named = locked == 0 ? still_named(fd, path) : err(errno_error("lock", path));
    if (named.ok() && *named) return FileLock(path, fd);
    ::close(fd);
    if (!named.ok()) return err(std::move(named).error());
  }
}

void FileLock::release() {
  if (handle_ < 0) return;
  // Remove while still holding, so that the name never leads to a file
  // that a waiter could lock after we let go.
  (void)::unlink(path_.c_str());
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace qor::platform
