// Whole-file helpers for tests: set up files, read back what the code under
// test wrote, and take a picture of a folder tree to compare later.
#ifndef QOR_TESTUTIL_FILES_H_
#define QOR_TESTUTIL_FILES_H_

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qor::testutil {

// Writes `bytes` to `path`, creating its parent folders; throws (failing the
// test) on error.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// What a test reads at most: far more than any file a test writes or a
// program under test leaves.
inline constexpr std::size_t kMaxFileBytes = 256 << 20;

// The file's bytes; fails the test, and gives "", when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Every path below `root` (folders and files, links not followed), relative to
// root with "/" between its parts, with each file's bytes ("<dir>" for
// folders, "<link>" for links).
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// Why symbolic links cannot be made here, or nothing when they can (Wine
// has no symbolic links; Windows grants them to some users only).
std::optional<std::string> no_symlinks();

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_FILES_H_
