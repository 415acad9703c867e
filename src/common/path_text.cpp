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

}  // namespace qor
