#include "common/path_text.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(PathText, IsUtf8WithBrokenUnitsReplaced) {
  EXPECT_EQ(path_text(std::filesystem::path(u8"dir/\u00FC")), "dir/\xC3\xBC");
#ifdef _WIN32
  const std::filesystem::path broken(std::wstring{L'a', wchar_t(0xD800)});  // unpaired surrogate
#else
  const std::filesystem::path broken("a\xFF");
#endif
  EXPECT_EQ(path_text(broken), "a\xEF\xBF\xBD");
  EXPECT_FALSE(is_valid_path_text(broken));
  EXPECT_TRUE(is_valid_path_text(std::filesystem::path(u8"dir/\u00FC")));
}

TEST(PathText, TextPathTakesUtf8AsUtf8) {
  const std::filesystem::path p = text_path("C:/J\xC3\xB6rg/\xF0\x9F\x98\x80");
  EXPECT_EQ(p, std::filesystem::path(u8"C:/J\u00F6rg/\U0001F600"));
  EXPECT_EQ(path_text(p), "C:/J\xC3\xB6rg/\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace qor
