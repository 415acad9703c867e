/*
 * Tests the environment calls: unset, empty and non-empty values stay three distinct states, the
 * listing shows a set variable, multibyte text round-trips and invalid text stays invalid.
 */
#include "platform/env.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "common/text.h"
#include "testutil/env.h"

namespace qor::platform {
namespace {

TEST(Env, SetEmptyAndUnsetAreThreeStates) {
  testutil::ScopedEnv guard;
  guard.unset("QOR_ENV_TEST");
  EXPECT_EQ(get_env("QOR_ENV_TEST"), std::nullopt);
  set_env("QOR_ENV_TEST", "");
  // An empty value must read as an empty string, not as unset.
  EXPECT_EQ(get_env("QOR_ENV_TEST"), std::string());
  set_env("QOR_ENV_TEST", "a=b c");
  EXPECT_EQ(get_env("QOR_ENV_TEST"), std::string("a=b c"));
  // The value holds '=' and a space, so the listing must split the entry at its first '=' only.
  const auto vars = env_vars();
  const std::pair<std::string, std::string> entry("QOR_ENV_TEST", "a=b c");
  EXPECT_NE(std::find(vars.begin(), vars.end(), entry), vars.end());
  unset_env("QOR_ENV_TEST");
  EXPECT_EQ(get_env("QOR_ENV_TEST"), std::nullopt);
}

TEST(Env, TextOutsideAsciiRoundTripsAndInvalidTextStaysInvalid) {
  testutil::ScopedEnv guard;
  // Multibyte UTF-8 sequences that must come back byte for byte.
  const std::string value = "C:\\Users\\J\xC3\xB6rg\\\xF0\x9F\x98\x80";
  guard.set("QOR_ENV_TEST", value);
  EXPECT_EQ(get_env("QOR_ENV_TEST"), value);
  // Windows keeps UTF-16: the bad byte comes back as a lone surrogate.
  guard.set("QOR_ENV_TEST", "/h\xFF");
  const std::optional<std::string> bad = get_env("QOR_ENV_TEST");
  ASSERT_TRUE(bad.has_value());
  // The value is not valid UTF-8 and must still read back as invalid, not repaired.
  EXPECT_FALSE(is_valid_utf8(*bad));
}

}  // namespace
}  // namespace qor::platform
