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

// Whether the path is valid text: valid UTF-8 bytes on POSIX, UTF-16
// without an unpaired surrogate on Windows.
bool is_valid_path_text(const std::filesystem::path& p);

// The path that text names: its bytes as they are on POSIX; on Windows its
// UTF-16 form (WTF-8 taken back exactly, common/utf16.h), never the narrow
// code page that std::filesystem::path would use for a std::string.
std::filesystem::path text_path(std::string_view text);

}  // namespace qor

#endif  // QOR_COMMON_PATH_TEXT_H_
