/*
 * Converts between std::filesystem::path and UTF-8 text: through UTF-16 on Windows, and by bytes
 * elsewhere, where only path_text repairs bad bytes.
 */
#include "common/path_text.h"

#include "common/text.h"
#include "common/utf16.h"

namespace qor {

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::wstring& wide = p.native();  // UTF-16 code units
  // Each wchar_t unit is copied into a char16_t.
  return utf8_from_utf16(std::u16string(wide.begin(), wide.end()));
#else
  return lossy_utf8(p.native());
#endif
}

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  const std::u16string wide = utf16_from_utf8(text);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

}  // namespace qor
