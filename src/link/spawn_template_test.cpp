#include "link/spawn_template.h"

#include <gtest/gtest.h>

namespace qor::link {
namespace {

using Words = std::vector<std::string>;

TEST(SpawnTemplate, SplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(split_template("true {link_token} {id}"), (Words{"true", "{link_token}", "{id}"}));
  EXPECT_EQ(split_template("  cmd\t/c\nexit   0 "), (Words{"cmd", "/c", "exit", "0"}));
  // U+3000 ideographic space and U+00A0 no-break space separate words; a
  // quote does not group them.
  EXPECT_EQ(split_template("a\xE3\x80\x80"
                           "b\xC2\xA0\"c d\""),
            (Words{"a", "b", "\"c", "d\""}));
  EXPECT_EQ(split_template("caf\xC3\xA9"), (Words{"caf\xC3\xA9"}));
  EXPECT_TRUE(split_template(" \t ").empty());
  EXPECT_TRUE(split_template("").empty());
}

TEST(SpawnTemplate, FillsEachWordWithoutReinterpreting) {
  const Words words = split_template("prog --link={link_token} {id}/{id} {other} {link_token");
  EXPECT_EQ(fill_template(words, "abc", "mock-0"),
            (Words{"prog", "--link=abc", "mock-0/mock-0", "{other}", "{link_token"}));
  // Values are placed once: white space or placeholders inside them neither
  // split the word nor get filled again.
  EXPECT_EQ(fill_template(Words{"{id}", "{link_token}"}, "a b", "{link_token}"),
            (Words{"{link_token}", "a b"}));
}

}  // namespace
}  // namespace qor::link
