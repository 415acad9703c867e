// Whole-file reads and writes, renames and folder creation with the
// operating system's error codes kept (IoError::code), for the store's
// records and its atomic file replacement. Every call is independent and
// safe from any thread; nothing is flushed to stable storage.
#ifndef QOR_PLATFORM_FILE_H_
#define QOR_PLATFORM_FILE_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "common/io_error.h"

namespace qor::platform {

// Who may read what we create: everyone the umask allows, or the owner only
// (files 0600, folders 0700) for files that hold secrets.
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
