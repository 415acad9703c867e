#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/deadline.h"
#include "platform/file_fault.h"
#include "platform/lock_holder_posix.h"

namespace qor::platform {

int fault::os_code(fault::Kind kind) {
  switch (kind) {
    case fault::Kind::kNoSpace: return ENOSPC;
    case fault::Kind::kIo: return EIO;
    case fault::Kind::kAccess: return EACCES;
    case fault::Kind::kQuota: return EDQUOT;
  }
  return EIO;
}

namespace {

IoError errno_error(std::string_view what, const std::filesystem::path& path) {
  const int e = errno;
  return IoError::from_errno(e, std::string(what) + " " + path.string());
}

// Everything we create is its owner's alone, as the Windows home (the user's
// own LOCALAPPDATA) is: the home holds link tokens, shell records and the
// owners' names. `access` matters on Windows only.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// The file calls go through these, so that a test can make any of them fail
// (platform/file_fault.h): an armed fault sets errno and fails the call.
bool faulted(fault::Call call, const std::filesystem::path& path) {
  const std::optional<fault::Kind> kind = fault::take(call, path);
  if (!kind) return false;
  errno = fault::os_code(*kind);
  return true;
}

int open_for_write(const std::filesystem::path& what, const char* name, int flags) {
  if (faulted(fault::Call::kCreate, what)) return -1;
  return ::open(name, flags, kFileMode);
}

ssize_t write_some(int fd, const char* data, size_t size, const std::filesystem::path& path) {
  if (faulted(fault::Call::kWrite, path)) return -1;
  return ::write(fd, data, size);
}

// Closes `fd` in any case; -1 when the close, or an armed fault, failed.
int close_written(int fd, const std::filesystem::path& path) {
  const bool fail = faulted(fault::Call::kFlush, path);
  const int saved = errno;
  const int closed = ::close(fd);
  if (fail) errno = saved;
  return fail ? -1 : closed;
}

IoResult<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write_some(fd, bytes.data() + done, bytes.size() - done, path);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_error("write", path));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

namespace {

const char* type_name(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown type";
}

IoError not_regular(const std::filesystem::path& path, mode_t mode) {
  return IoError(IoKind::kInvalidData,
                 "read " + path.string() + ": not a regular file but " + type_name(mode));
}

IoError too_large(const std::filesystem::path& path, size_t max_bytes) {
  return IoError(IoKind::kInvalidData, "read " + path.string() + ": larger than " +
                                           std::to_string(max_bytes) +
                                           " bytes, more than such a file holds");
}

// The longest pause of a waiter for a folder's lock between two tries: a
// holder mostly keeps it for a few milliseconds, and a try is one call.
constexpr std::chrono::milliseconds kLockLookMax{10};

}  // namespace

IoResult<std::string> read_file(const std::filesystem::path& path, size_t max_bytes) {
  // Looked at before it is opened: opening a device may do something of its
  // own (a terminal, a tape), and opening a FIFO waits for a writer.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return err(errno_error("open", path));
  if (!S_ISREG(st.st_mode)) return err(not_regular(path, st.st_mode));
  // Without blocking, and looked at again once open, in case the name was
  // given to something else meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return err(errno_error("open", path));
  if (::fstat(fd, &st) != 0) {
    IoError e = errno_error("read", path);
    ::close(fd);
    return err(std::move(e));
  }
  if (!S_ISREG(st.st_mode) || static_cast<uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return err(S_ISREG(st.st_mode) ? too_large(path, max_bytes) : not_regular(path, st.st_mode));
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[8192];
  // Files may hold secrets (node.key): leave no copy behind on a failure,
  // nor on the stack.
  auto fail = [&](IoError e) -> IoResult<std::string> {
    ::close(fd);
    ::explicit_bzero(buf, sizeof buf);
    ::explicit_bzero(out.data(), out.size());
    return err(std::move(e));
  };
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error("read", path));
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the cap all the same.
    if (static_cast<size_t>(n) > max_bytes - out.size()) return fail(too_large(path, max_bytes));
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  ::explicit_bzero(buf, sizeof buf);
  return out;
}

bool is_impossible_name(const std::filesystem::path&, const std::error_code& ec) {
  return ec == std::errc::filename_too_long;
}

IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes, FileAccess) {
  const int fd = open_for_write(path, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return err(errno_error("create", path));
  if (IoResult<void> w = write_all(fd, bytes, path); !w) {
    ::close(fd);
    return w;
  }
  if (close_written(fd, path) != 0) return err(errno_error("close", path));
  return {};
}

IoResult<void> create_empty_file(const std::filesystem::path& path, FileAccess) {
  const int fd = open_for_write(path, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return err(errno_error("create", path));
  }
  if (close_written(fd, path) != 0) return err(errno_error("close", path));
  return {};
}

IoResult<bool> create_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                 FileAccess) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const int fd = open_for_write(path, folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    // Kernels without O_TMPFILE take it for O_DIRECTORY and give EISDIR.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
    return err(errno_error("create", path));
  }
  if (IoResult<void> w = write_all(fd, bytes, path); !w) {
    ::close(fd);  // the file has no name: closing it removes it
    return err(std::move(w).error());
  }
  if (faulted(fault::Call::kLink, path)) {
    IoError e = errno_error("link", path);
    ::close(fd);
    return err(std::move(e));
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
  // A close that fails may have lost bytes written before it: the name
  // must not lead to them.
  if (close_written(fd, path) != 0) {
    IoError e = errno_error("close", path);
    (void)::unlink(path.c_str());
    return err(std::move(e));
  }
  return true;
}

IoResult<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (faulted(fault::Call::kRename, to) || ::rename(from.c_str(), to.c_str()) != 0) {
    return err(errno_error("rename", from));
  }
  return {};
}

IoResult<void> link_file(const std::filesystem::path& existing,
                         const std::filesystem::path& added) {
  if (faulted(fault::Call::kLink, added) || ::link(existing.c_str(), added.c_str()) != 0) {
    return err(errno_error("link", added));
  }
  return {};
}

IoResult<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return err(errno_error("remove", path));
  return {};
}

IoResult<bool> create_dir(const std::filesystem::path& path, FileAccess) {
  if (::mkdir(path.c_str(), kFolderMode) == 0) return true;
  if (errno != EEXIST) return err(errno_error("create folder", path));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return err(errno_error("create folder", path));
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return err(errno_error("create folder", path));
  }
  return false;
}

IoResult<void> create_dirs(const std::filesystem::path& path, FileAccess) {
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
  if (::mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    return err(errno_error("create folder", path));
  }
  if (::stat(path.c_str(), &st) != 0) return err(errno_error("create folder", path));
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return err(errno_error("create folder", path));
  }
  return {};
}

IoResult<FolderLock> FolderLock::acquire(const std::filesystem::path& folder,
                                         std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(errno_error("open folder", folder));
  // flock has no time limit: it is tried without waiting, again and again.
  // Who held it at the first try is kept, for the time-out to name.
  std::chrono::milliseconds step{1};
  bool looked = false;
  std::optional<lock_holder::Seen> first;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FolderLock(fd);
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      IoError e = errno_error("lock folder", folder);
      ::close(fd);
      return err(std::move(e));
    }
    if (!looked) {
      first = lock_holder::of_flock(fd);
      looked = true;
    }
    if (past(deadline)) {
      IoError e =
          held_too_long(folder, within, lock_holder::named(first, lock_holder::of_flock(fd)));
      ::close(fd);
      return err(std::move(e));
    }
    std::this_thread::sleep_for(std::min(step, time_left(deadline)));
    step = std::min(step * 2, kLockLookMax);
  }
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
