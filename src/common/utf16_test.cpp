#include "common/utf16.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace qor {
namespace {

TEST(Utf16, RoundTripsEveryEncodedLength) {
  // One, two, three and four UTF-8 bytes; the last needs a surrogate pair.
  const std::string text = "a\xC3\xA9\xE2\x80\x98\xF0\x9F\x98\x80";
  const std::u16string units = utf16_from_utf8(text);
  EXPECT_EQ(units, (std::u16string{u'a', 0x00E9, 0x2018, 0xD83D, 0xDE00}));
  EXPECT_EQ(utf8_from_utf16(units), text);
}

TEST(Utf16, IllFormedInputBecomesReplacementCharacters) {
  EXPECT_EQ(utf16_from_utf8("x\xFFy"), (std::u16string{u'x', 0xFFFD, u'y'}));
  // Unpaired surrogates: a lone high one (also at the very end), a lone low one.
  EXPECT_EQ(utf8_from_utf16(std::u16string{0xD800, u'a', 0xDC00, 0xD83D}),
            "\xEF\xBF\xBD"
            "a"
            "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Wtf8, KeepsUnpairedSurrogatesAsIllFormedUtf8) {
  const std::u16string units{u'a', 0xD800, 0xD83D, 0xDE00, 0xDC01};
  const std::string wtf8 = wtf8_from_utf16(units);
  EXPECT_EQ(wtf8, "a\xED\xA0\x80\xF0\x9F\x98\x80\xED\xB0\x81");
  EXPECT_FALSE(is_valid_utf8(wtf8));
  EXPECT_EQ(utf16_from_wtf8(wtf8), units);
  // Valid text is plain UTF-8 both ways; other ill-formed bytes stay
  // ill-formed, as lone surrogates.
  EXPECT_EQ(wtf8_from_utf16(u"h\u00e9"), "h\xC3\xA9");
  EXPECT_EQ(utf16_from_wtf8("x\xFF\xED\xA0"), (std::u16string{u'x', 0xDCFF, 0xDCED, 0xDCA0}));
  EXPECT_FALSE(is_valid_utf8(wtf8_from_utf16(utf16_from_wtf8("/h\xFF"))));
}

}  // namespace
}  // namespace qor
