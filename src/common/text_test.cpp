/*
 * Tests the UTF-8 helpers on short inputs, checking that is_valid_utf8 agrees with lossy_utf8
 * leaving the text unchanged.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(Text, LossyUtf8ReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut-short sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: bytes each
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    // Input is valid exactly when repair leaves it unchanged, so the expected outputs also fix the
    // expected validity.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n tok \n"), "tok");
  // Multi-byte white space is trimmed at both ends, leaving the inner ASCII space.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80x y\xC2\xA0"), "x y");  // U+3000, U+00A0
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not white space
  EXPECT_EQ(trim_white_space("   "), "");
}

TEST(Text, DebugQuoteEscapes) {
  EXPECT_EQ(debug_quote("a\"b\\c\n\t\r"), R"("a\"b\\c\n\t\r")");
  // ESC has no short escape, so it is shown by its hex value.
  EXPECT_EQ(debug_quote(std::string("\0\x1b", 2)), R"("\0\u{1b}")");
  EXPECT_EQ(debug_quote("ping"), "\"ping\"");
  // Printable non-ASCII passes through as its own bytes.
  EXPECT_EQ(debug_quote("\xC3\xA9"), "\"\xC3\xA9\"");
}

}  // namespace
}  // namespace qor
