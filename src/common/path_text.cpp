#include "common/path_text.h"

#include "common/text.h"
#include "common/utf16.h"

namespace qor {

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::wstring& wide = p.native();  // UTF-16 code units
  return utf8_from_utf16(std::u16string(wide.begin(), wide.end()));
#else
  return lossy_utf8(p.native());
#endif
}

bool is_valid_path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::wstring& wide = p.native();
  return is_valid_utf8(wtf8_from_utf16(std::u16string(wide.begin(), wide.end())));
#else
  return is_valid_utf8(p.native());
#endif
}

std::filesystem::path text_path(std::string_view text) {
#ifdef _WIN32
  const std::u16string units = utf16_from_wtf8(text);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

}  // namespace qor
