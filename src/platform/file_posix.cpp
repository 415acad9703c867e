#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::platform {
namespace {

IoError errno_error(std::string_view what, const std::filesystem::path& path) {
  const int e = errno;
  return IoError::from_errno(e, std::string(what) + " " + path.string());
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
  const mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : 0666;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return err(errno_error("create", path));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      IoError e = errno_error("write", path);
      ::close(fd);
      return err(std::move(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return err(errno_error("close", path));
  return {};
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

}  // namespace qor::platform
