#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace qor::platform {
namespace {

IoError errno_error(std::string_view what, const std::filesystem::path& path) {
  const int e = errno;
  return IoError::from_errno(e, std::string(what) + " " + path.string());
}

mode_t mode_for(FileAccess access) { return access == FileAccess::kOwnerOnly ? 0600 : 0666; }

IoResult<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_error("write", path));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

IoResult<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(errno_error("open", path));
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      IoError e = errno_error("read", path);
      ::close(fd);
      ::explicit_bzero(buf, sizeof buf);
      ::explicit_bzero(out.data(), out.size());
      return err(std::move(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Files may hold secrets (node.key): leave no copy on the stack.
  ::explicit_bzero(buf, sizeof buf);
  return out;
}

IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                          FileAccess access) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_for(access));
  if (fd < 0) return err(errno_error("create", path));
  if (IoResult<void> w = write_all(fd, bytes, path); !w) {
    ::close(fd);
    return w;
  }
  if (::close(fd) != 0) return err(errno_error("close", path));
  return {};
}

IoResult<bool> create_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                 FileAccess access) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_for(access));
  if (fd < 0) {
    // Kernels without O_TMPFILE take it for O_DIRECTORY and give EISDIR.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
    return err(errno_error("create", path));
  }
  if (IoResult<void> w = write_all(fd, bytes, path); !w) {
    ::close(fd);  // the file has no name: closing it removes it
    return err(std::move(w).error());
  }
  // Kernels before 6.10 refuse AT_EMPTY_PATH without a capability (ENOENT),
  // and some sandboxes refuse it outright (EPERM); the descriptor's /proc
  // link names the same file.
  int linked = ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
  if (linked != 0 && (errno == ENOENT || errno == EPERM)) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    linked = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {
      ::close(fd);
      return false;  // no /proc either: the caller writes under a name
    }
  }
  if (linked != 0) {
    IoError e = errno_error("link", path);
    ::close(fd);
    return err(std::move(e));
  }
  // Linked: the bytes are in place whatever close says.
  ::close(fd);
  return true;
}

IoResult<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return err(errno_error("rename", from));
  return {};
}

IoResult<void> link_file(const std::filesystem::path& existing,
                         const std::filesystem::path& added) {
  if (::link(existing.c_str(), added.c_str()) != 0) return err(errno_error("link", added));
  return {};
}

IoResult<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return err(errno_error("remove", path));
  return {};
}

IoResult<void> create_dirs(const std::filesystem::path& path, FileAccess access) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    errno = ENOTDIR;
    return err(errno_error("create folder", path));
  }
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    IoResult<void> up = create_dirs(parent, FileAccess::kShared);
    if (!up) return up;
  }
  const mode_t mode = access == FileAccess::kOwnerOnly ? 0700 : 0777;
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return err(errno_error("create folder", path));
  }
  if (::stat(path.c_str(), &st) != 0) return err(errno_error("create folder", path));
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return err(errno_error("create folder", path));
  }
  return {};
}

IoResult<FolderLock> FolderLock::acquire(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(errno_error("open folder", folder));
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    IoError e = errno_error("lock folder", folder);
    ::close(fd);
    return err(std::move(e));
  }
  return FolderLock(fd);
}

void FolderLock::release() {
  if (handle_ < 0) return;
  const int fd = static_cast<int>(handle_);
  // Unlock first: a child forked meanwhile may still hold a copy of the
  // descriptor until it runs its program, and closing ours alone would not
  // let go.
  (void)::flock(fd, LOCK_UN);
  ::close(fd);
  handle_ = -1;
}

}  // namespace qor::platform
