// A path as UTF-8 text, for messages and records.
#ifndef QOR_COMMON_PATH_TEXT_H_
#define QOR_COMMON_PATH_TEXT_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace qor {

// Where paths are bytes (POSIX) their bytes made valid with lossy_utf8;
// where they are wide (Windows) their UTF-16 code units converted, with
// U+FFFD for an unpaired surrogate.
std::string path_text(const std::filesystem::path& p);

// The path that UTF-8 text names. (A std::string given to a path is taken in
// the system's narrow encoding, which on Windows is not UTF-8.) Ill-formed
// UTF-8 becomes U+FFFD on Windows and is kept as bytes elsewhere.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace qor

#endif  // QOR_COMMON_PATH_TEXT_H_
