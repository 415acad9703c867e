// Whole-file reads and writes, renames and folder creation with the
// operating system's error codes kept (IoError::code, platform/os_error.h),
// for the store's records and its atomic file replacement. Every call is
// independent and safe from any thread; nothing is flushed to stable
// storage. On Windows files are opened sharing read, write and delete, so
// that nothing of ours keeps another process from replacing a file, and a
// rename is MoveFileExW with MOVEFILE_REPLACE_EXISTING.
#ifndef QOR_PLATFORM_FILE_H_
#define QOR_PLATFORM_FILE_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "common/io_error.h"

namespace qor::platform {

// Who may read what we create: everyone the umask (POSIX) or the folder's
// inherited access (Windows) allows, or the owner only for files that hold
// secrets: POSIX files 0600 and folders 0700; Windows an access list of the
// owner and the system account, which a folder passes on to its content.
enum class FileAccess { kShared, kOwnerOnly };

// The whole content of a file. A folder in its place is an error.
IoResult<std::string> read_file(const std::filesystem::path& path);

// Creates the file, or truncates it when it exists, writes every byte and
// closes it. `access` applies when the file is created.
IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                          FileAccess access = FileAccess::kShared);

// Renames `from` to `to`, replacing an existing `to`.
IoResult<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the file `existing` the second name `added`; fails with kAlreadyExists
// (and leaves `added` untouched) when `added` exists.
IoResult<void> link_file(const std::filesystem::path& existing, const std::filesystem::path& added);

IoResult<void> remove_file(const std::filesystem::path& path);

// Creates the folder and any missing folders above it; an existing folder is
// fine. `access` applies to `path` itself when it is created.
IoResult<void> create_dirs(const std::filesystem::path& path,
                           FileAccess access = FileAccess::kShared);

}  // namespace qor::platform

#endif  // QOR_PLATFORM_FILE_H_
