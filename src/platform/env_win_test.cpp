#include "platform/env.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/win32.h"
#include "testutil/env.h"

namespace qor::platform {
namespace {

TEST(EnvWin, NamesIgnoreCase) {
  testutil::ScopedEnv guard;
  guard.set("QOR_ENV_CASE", "v");
  EXPECT_EQ(get_env("qor_env_case"), std::string("v"));
}

// A value that is not valid Unicode reads as ill-formed UTF-8 (the home
// folder lookup then treats it as unusable) and is written back unchanged.
TEST(EnvWin, ValueWithAnUnpairedSurrogateIsKeptAsIs) {
  testutil::ScopedEnv guard;
  guard.unset("QOR_ENV_BAD");
  guard.unset("QOR_ENV_COPY");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QOR_ENV_BAD", L"a\xD800z"));
  const std::optional<std::string> value = get_env("QOR_ENV_BAD");
  ASSERT_TRUE(value.has_value());
  EXPECT_FALSE(is_valid_utf8(*value));
  set_env("QOR_ENV_COPY", *value);
  wchar_t buf[16] = {};
  ASSERT_EQ(::GetEnvironmentVariableW(L"QOR_ENV_COPY", buf, 16), 3u);
  EXPECT_EQ(std::wstring(buf), std::wstring(L"a\xD800z"));
}

}  // namespace
}  // namespace qor::platform
