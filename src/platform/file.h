// Whole-file reads and writes, renames, folder creation and folder locks
// with the operating system's error codes kept (IoError::code,
// platform/os_error.h), for the store's records and its atomic file
// replacement. Every call is independent and safe from any thread; nothing
// is flushed to stable storage. Tests can make the calls that create, write,
// close, rename and link fail (platform/file_fault.h); an error names the
// file and the system's reason. On Windows files are opened sharing read,
// write and delete, so that nothing of ours keeps another process from
// replacing a file, and a rename is MoveFileExW with
// MOVEFILE_REPLACE_EXISTING.
#ifndef QOR_PLATFORM_FILE_H_
#define QOR_PLATFORM_FILE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/io_error.h"

namespace qor::platform {

// Who may read what we create. POSIX: the owner only, whatever the access:
// files 0600 and folders 0700 (the umask may take more away), as the home
// folder is private on Windows. Windows: kShared inherits the folder's
// access (the user's own LOCALAPPDATA); kOwnerOnly, for files that hold
// secrets, sets an access list of the owner and the system account, which a
// folder passes on to its content. Nothing existing changes its access.
enum class FileAccess { kShared, kOwnerOnly };

// The whole content of the regular file at `path` (links followed), of at
// most `max_bytes` bytes: each reader passes a cap that fits what the file
// holds. Nothing waits on the file or fills memory with it: it is looked at
// before it is opened and opened without blocking, so that a folder, FIFO,
// device or socket in its place is refused unread (kInvalidData, "read
// <path>: not a regular file but a FIFO"), as is a file larger than the cap
// (kInvalidData). Other errors keep the system's reason; a missing file is
// kNotFound. Every error names the file.
IoResult<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// Whether a look at `path` failed with `ec` (as std::filesystem gives it)
// because no file can have that path: a name on it is longer than the system
// allows (ENAMETOOLONG), or, on Windows, holds a character or is a name that
// Windows refuses in a file name (ERROR_INVALID_NAME, ERROR_BAD_PATHNAME,
// ERROR_FILENAME_EXCED_RANGE, ERROR_DIRECTORY). The C runtime gives EINVAL
// for these and for every code it does not know, so on Windows an EINVAL is
// judged by the code of a second look at `path`; any other failure is not a
// name no file can have.
bool is_impossible_name(const std::filesystem::path& path, const std::error_code& ec);

// Creates the file, or truncates it when it exists, writes every byte and
// closes it. `access` applies when the file is created.
IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                          FileAccess access = FileAccess::kShared);

// Creates an empty file unless one is there already (which is left as it
// is). For files that another library then opens and fills: it gets our
// access, not the library's.
IoResult<void> create_empty_file(const std::filesystem::path& path,
                                 FileAccess access = FileAccess::kShared);

// Creates `path` holding `bytes` in one step where the file system can: the
// bytes go to a file without a name in `path`'s folder, which then gets the
// name `path`. So the file is never seen partly written, and a writer that
// dies leaves nothing; nor does a close that fails after the name was given
// (the name is removed again). Fails with kAlreadyExists when `path` exists (it is
// left as it is). Returns false, having created nothing, when the file
// system has no files without a name: the caller then writes under a name.
// (Windows has none: there it always returns false.)
IoResult<bool> create_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                 FileAccess access = FileAccess::kShared);

// Renames `from` to `to`, replacing an existing `to`.
IoResult<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the file `existing` the second name `added`; fails with kAlreadyExists
// (and leaves `added` untouched) when `added` exists.
IoResult<void> link_file(const std::filesystem::path& existing, const std::filesystem::path& added);

IoResult<void> remove_file(const std::filesystem::path& path);

// Creates the one folder `path` (its parent must exist): true when this call
// made it, false when a folder was there already. Anything else in its place
// is an error.
IoResult<bool> create_dir(const std::filesystem::path& path,
                          FileAccess access = FileAccess::kShared);

// Creates the folder and any missing folders above it; an existing folder is
// fine. `access` applies to `path` itself when it is created.
IoResult<void> create_dirs(const std::filesystem::path& path,
                           FileAccess access = FileAccess::kShared);

// How long acquiring a folder's lock waits for its holder. A holder keeps it
// for a few file operations (a file replaced whole, a spawn's records and
// the start of its program): well under a second, a few seconds where Wine
// starts a process cold, several times that on a loaded two-core machine.
// A holder that is stopped, not ended, would otherwise hold every waiter up
// for as long as it stays stopped.
inline constexpr std::chrono::milliseconds kFolderLockWithin{10000};

// An exclusive lock on a folder, held from acquire until destruction, among
// all processes that lock that folder this way and between threads (each
// acquire is its own holder). Advisory: it keeps out other holders and
// nothing else. Acquiring waits while another holds it, at most `within`.
// The lock goes with its holder's process, so a holder that is killed keeps
// nobody out; one that is stopped (not ended) holds the others up until it
// goes on or their bound passes. Nothing is written to disk, and a child
// process started meanwhile never keeps it. POSIX: flock(2) on the folder,
// tried again at short intervals while it is held. Windows: a named mutex
// of the folder's full path, in the session's namespace; the thread that
// acquired it releases it, and a second acquire on that same thread does
// not wait.
class FolderLock {
 public:
  // A missing folder gives kNotFound. A lock still held by another at the
  // bound gives kTimedOut, naming the folder, the bound and, where the
  // system tells (Linux's /proc/locks), the holder: "lock folder <path>:
  // held for more than 10 s by process 1234 (qor, stopped)", but only when
  // that process held it at the first try as well; else "... by changing
  // holders", for a row of short holders is not one that is stuck.
  static IoResult<FolderLock> acquire(const std::filesystem::path& folder,
                                      std::chrono::milliseconds within = kFolderLockWithin);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  // The kTimedOut error of an acquire that waited `within` in vain;
  // `holder` as the system names it, or "another".
  static IoError held_too_long(const std::filesystem::path& folder,
                               std::chrono::milliseconds within, const std::string& holder);

  std::intptr_t handle_ = -1;  // a descriptor, a HANDLE on Windows; -1 when moved from
};

}  // namespace qor::platform

#endif  // QOR_PLATFORM_FILE_H_
