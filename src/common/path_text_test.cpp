/*
 * Checks that path_text gives UTF-8 with broken units replaced, and that UTF-8 text comes back
 * unchanged through path_from_utf8.
 */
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
}

TEST(PathText, PathFromUtf8RoundTrips) {
  // The empty text is included and must come back empty.
  for (const char* text : {"plain/dir", "caf\xC3\xA9/\xE2\x82\xAC", ""}) {
    EXPECT_EQ(path_text(path_from_utf8(text)), text);
  }
}

}  // namespace
}  // namespace qor
