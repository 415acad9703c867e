/*
 * Tests the POSIX token services against the real environment and accounts: shell_token across
 * set, unset, empty and malformed SUDO values, the login environment of uid 65534, and, for root
 * only, starting /bin/sleep as that uid and reading its environment, owner and session from /proc.
 */
#include "platform/token.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "common/utf16.h"
#include "testutil/env.h"
#include "testutil/proc.h"

namespace qor::platform {
namespace {

// Sets or unsets SUDO_UID and SUDO_GID for one test.
class SudoEnv : public ::testing::Test {
 protected:
  // A null value unsets the variable.
  void set(const char* uid, const char* gid) {
    set_or_unset("SUDO_UID", uid);
    set_or_unset("SUDO_GID", gid);
  }
  void set_or_unset(const char* name, const char* value) {
    if (value) {
      env_.set(name, value);
    } else {
      env_.unset(name);
    }
  }
  testutil::ScopedEnv env_;
};

TEST_F(SudoEnv, ShellTokenIsTheSudoUserOrNothing) {
  // Each case gives SUDO_UID and SUDO_GID (null unsets), whether an error and whether a token is
  // expected: unset, empty or "0" values give no token and no error, while "abc", "-1", " 100" and
  // 4294967295 fail parsing.
  struct Case {
    const char* uid;
    const char* gid;
    bool error;
    bool token;
  } cases[] = {
      {nullptr, nullptr, false, false},   {"0", "0", false, false},
      {"1000", nullptr, false, false},    {"1000", "0", false, false},
      {"", "100", false, false},          {"1000", "", false, false},
      {"abc", "100", true, false},        {"-1", "100", true, false},
      {"4294967295", "100", true, false}, {"1000", " 100", true, false},
      {"65534", "65534", false, true},
  };
  TokenServices& tokens = system_token_services();
  for (const Case& c : cases) {
    set(c.uid, c.gid);
    auto t = tokens.shell_token();
    ASSERT_EQ(!t.ok(), c.error) << (c.uid ? c.uid : "unset");
    if (c.error) continue;
    ASSERT_EQ(t->has_value(), c.token) << (c.uid ? c.uid : "unset");
  }
  set("65534", "65534");
  auto t = tokens.shell_token();
  ASSERT_TRUE(t.ok() && t->has_value());
  EXPECT_EQ((*t)->uid, 65534u);
  EXPECT_EQ((*t)->gid, 65534u);
  // The list comes from getgrouplist with gid 65534 as the base group, so it holds that group.
  EXPECT_NE(std::find((*t)->groups.begin(), (*t)->groups.end(), 65534u), (*t)->groups.end());
  EXPECT_FALSE(tokens.token_is_elevated(**t));
  EXPECT_TRUE(tokens.token_is_elevated(Token{0, 0, {}}));
}

TEST(TokenServices, EnvironmentBlockIsTheUsersLoginEnvironment) {
  TokenServices& tokens = system_token_services();
  auto block = tokens.environment_block(Token{65534, 65534, {}});
  ASSERT_TRUE(block.has_value());
  const std::string text = utf8_from_utf16(*block);
  // The 12 bytes include the zero after the value, so only a whole USER=nobody entry matches; this
  // relies on uid 65534 having an account named nobody.
  EXPECT_NE(text.find(std::string("USER=nobody\0", 12)), std::string::npos);
  // The block ends with two zeros: the last entry's own and the closing one.
  EXPECT_EQ(text.substr(text.size() - 2), std::string("\0\0", 2));
  // A uid without an account has no block: the child keeps our environment.
  EXPECT_FALSE(tokens.environment_block(Token{54321, 54321, {}}).has_value());
}

TEST(TokenServices, LaunchRunsAsTheTokenWithItsBlock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
  TokenServices& tokens = system_token_services();
  TokenLaunch launch;
  launch.command_line = "/bin/sleep 30";
  launch.program = "/bin/sleep";
  launch.args = {"30"};
  // 17 bytes: two entries and the closing zero; the child's environ must hold exactly those
  // entries, so nothing of this process's environment reaches it.
  launch.env_block = utf16_from_utf8(std::string("A=1\0QOR_HOME=/h\0\0", 17));
  for (uint32_t flags : {0x01000610u, 0x00000610u}) {
    TokenLaunchOutcome o = tokens.launch_with_token(Token{65534, 65534, {65534}}, launch, flags);
    ASSERT_TRUE(o.pid.ok()) << o.pid.error().message;
    const std::string proc = "/proc/" + std::to_string(*o.pid);
    // /proc is read before the kill, since the entry can vanish once the child is gone; the kill
    // comes before the checks, so a failing check leaves no sleeping child.
    std::ifstream env_in(proc + "/environ");
    std::string env((std::istreambuf_iterator<char>(env_in)), std::istreambuf_iterator<char>());
    const testutil::ProcStat proc_st = testutil::proc_stat(*o.pid);
    struct stat st {};
    ::stat(proc.c_str(), &st);
    ::kill(static_cast<pid_t>(*o.pid), SIGKILL);
    EXPECT_EQ(env, std::string("A=1\0QOR_HOME=/h\0", 16));
    // /proc/<pid> is owned by the uid the process runs as, here the token's 65534.
    EXPECT_EQ(st.st_uid, 65534u);
    // The child is expected to lead its own session only with the first flags value.
    EXPECT_EQ(proc_st.session == static_cast<pid_t>(*o.pid), flags == 0x01000610u);
  }
  launch.program = "/nonexistent/qor";
  TokenLaunchOutcome o = tokens.launch_with_token(Token{65534, 65534, {}}, launch, 0x01000610);
  EXPECT_FALSE(o.pid.ok());
  // A missing program fails the start with ENOENT carried in os_error.
  EXPECT_EQ(o.os_error, ENOENT);
}

}  // namespace
}  // namespace qor::platform
