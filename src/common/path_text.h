// A path as UTF-8 text, for messages and records.
#ifndef QOR_COMMON_PATH_TEXT_H_
#define QOR_COMMON_PATH_TEXT_H_

#include <filesystem>
#include <string>

namespace qor {

// Where paths are bytes (POSIX) their bytes made valid with lossy_utf8;
// where they are wide (Windows) their UTF-16 code units converted, with
// U+FFFD for an unpaired surrogate.
std::string path_text(const std::filesystem::path& p);

}  // namespace qor

#endif  // QOR_COMMON_PATH_TEXT_H_
