// File work of the adapter registry: reading a whole text file and copying
// an adapter's strings folder.
//
// Plain calls on the caller's thread; nothing is cached. Errors are IoError
// values whose kind follows the failing call's errno (a missing file is
// kNotFound).
#ifndef QOR_REGISTRY_REGISTRY_FILES_H_
#define QOR_REGISTRY_REGISTRY_FILES_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/io_error.h"

namespace qor::registry {

// An IoError from a std::error_code: "<what>: <message>", kind from errno.
IoError io_error_from(const std::error_code& ec, std::string_view what);

// What the registry reads, at most. A manifest or profile is a page or two
// of TOML written by hand; a record is a name, a folder and a few words; a
// strings file holds one adapter's texts. Each cap is far above any real one
// and still keeps a file gone wrong (a link to /dev/zero's like) from
// filling memory.
inline constexpr std::size_t kManifestMaxBytes = 4 << 20;  // manifest.toml, profiles
inline constexpr std::size_t kRecordMaxBytes = 1 << 20;    // record.toml
inline constexpr std::size_t kStringsFileMaxBytes = 64 << 20;

// The whole file as text, of at most `max_bytes` (platform::read_file: only
// a regular file is read). A file that is not valid UTF-8 fails with
// kInvalidData; so does a folder, FIFO or device in its place, and a file
// over the cap.
IoResult<std::string> read_text_file(const std::filesystem::path& path, std::size_t max_bytes);

// Copies the folder `src` into `dst` (created with its parents): folders are
// walked (a link to a folder is not), every regular file is copied as a new
// file (platform::write_file's access), following links and replacing a file
// already at the destination. Nothing at `dst` is deleted. Anything else (a
// FIFO, a device, a socket, a link to one) fails the copy unopened: an error
// naming it. A file over kStringsFileMaxBytes fails it too.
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
