// File work of the adapter registry: reading a whole text file and copying
// an adapter's strings folder.
//
// Plain calls on the caller's thread; nothing is cached. Errors are IoError
// values whose kind follows the failing call's errno (a missing file is
// kNotFound).
#ifndef QOR_REGISTRY_REGISTRY_FILES_H_
#define QOR_REGISTRY_REGISTRY_FILES_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/io_error.h"

namespace qor::registry {

// An IoError from a std::error_code: "<what>: <message>", kind from errno.
IoError io_error_from(const std::error_code& ec, std::string_view what);

// The whole file as text. A file that is not valid UTF-8 fails with
// kInvalidData; a folder fails like any other unreadable file.
IoResult<std::string> read_text_file(const std::filesystem::path& path);

// Copies the folder `src` into `dst` (created with its parents): folders are
// walked (a link to a folder is not), every other entry is copied as a new
// file (platform::write_file's access), following links and replacing a file
// already at the destination. Nothing at `dst` is deleted.
//
// A symbolic link is followed only when its target lies inside `src` (as
// canonicalised at the start); a link that leads out of `src`, or nowhere,
// fails the copy with kInvalidData, so nothing outside the folder is read.
// The first error ends the copy; what was copied before it stays.
IoResult<void> copy_dir_recursive(const std::filesystem::path& src,
                                  const std::filesystem::path& dst);

// Whether `path`, after following every link, lies in the folder `root` (or
// is `root`). Both must exist; false when either cannot be canonicalised.
bool stays_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace qor::registry

#endif  // QOR_REGISTRY_REGISTRY_FILES_H_
