/*
 * Tests that encoding and decoding round-trip at every padding length, and that only the canonical
 * padded form decodes, each refusal with its exact message.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
  }();
  // n = 1 ends in two '=', n = 2 in one, and n = 3 in none; 0 and 256 cover the empty text and
  // every byte value.
  for (size_t n : {0, 1, 2, 3, 4, 5, 256}) {
    const std::string bytes = all.substr(0, n);
    const std::string text = base64_encode(bytes);
    // Each group of up to 3 bytes becomes 4 symbols: n = 5 gives (5+2)/3*4 = 8.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(back.value(), bytes);
  }
  EXPECT_EQ(base64_encode("hi"), "aGk=");
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64_decode("").value(), "");
}

TEST(Base64, OnlyTheCanonicalPaddedFormDecodes) {
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"aGl=", "invalid last Base64 symbol 108, offset 2"},  // low bits set
      {"aR==", "invalid last Base64 symbol 82, offset 1"},
      {"aGk", "invalid Base64 length 3"},  // padding left off
      {"aGk=\n", "invalid Base64 length 5"},
      {"aG k", "invalid Base64 symbol 32, offset 2"},
      {"aGk=aGk=", "invalid Base64 symbol 61, offset 3"},  // padding inside
      {"a===", "invalid Base64 symbol 61, offset 1"},
      {"====", "invalid Base64 symbol 61, offset 0"},
      {"aG-_", "invalid Base64 symbol 45, offset 2"},  // URL alphabet
      {"a=Gk", "invalid Base64 symbol 61, offset 1"},
  };
  // A message gives the offending byte in decimal and its offset. In aGl= the l is byte 108 with
  // symbol value 37, whose low bit is set under one '='.
  for (const auto& c : bad) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  EXPECT_EQ(base64_decode("aGk=").value(), "hi");
  // Under two '=', Q has the value 16, whose four low bits are zero.
  EXPECT_EQ(base64_decode("aQ==").value(), "i");
  EXPECT_EQ(base64_decode("AAAA").value(), std::string(3, '\0'));
}

}  // namespace
}  // namespace qor
