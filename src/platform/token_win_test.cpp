/*
 * Tests the Windows token services with this process's own token made primary, the way shell_token
 * prepares the shell's: elevation agreement, a shell token that can be queried, a start that hands
 * the child an extended environment block and sees it report back, and a failing start carrying
 * its Windows code.
 */
#include "platform/token.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/cmdline.h"
#include "common/utf16.h"
#include "platform/child_win_testutil.h"
#include "platform/win32.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"
#include "testutil/wait.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

// Our own token made primary, as the shell's token is made for a start.
Token own_primary_token() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE, &token));
  win32::Handle owned(token);
  HANDLE primary = nullptr;
  // 0x018B is the same access that kPrimaryTokenAccess asks for.
  EXPECT_TRUE(
      ::DuplicateTokenEx(token, 0x018B, nullptr, SecurityImpersonation, TokenPrimary, &primary));
  return Token(primary);
}

TEST(TokenWin, ElevationOfATokenAndOfTheProcessAgree) {
  TokenServices& tokens = system_token_services();
  EXPECT_EQ(tokens.token_is_elevated(own_primary_token()), tokens.is_elevated());
  // A token whose elevation cannot be read is never used: it counts as elevated.
  EXPECT_TRUE(tokens.token_is_elevated(Token()));
}

TEST(TokenWin, ShellTokenIsNothingOrAPrimaryToken) {
  auto token = system_token_services().shell_token();
  ASSERT_TRUE(token.ok()) << token.error().message;
  if (!token->has_value()) return;  // no desktop shell (a service, Wine without one)
  EXPECT_TRUE(win32::token_user((*token)->handle()).has_value());
}

TEST(TokenWin, LaunchStartsTheCommandLineWithTheGivenBlock) {
  TokenServices& tokens = system_token_services();
  const Token token = own_primary_token();
  std::optional<std::u16string> block = tokens.environment_block(token);
  ASSERT_TRUE(block.has_value());
  ASSERT_GE(block->size(), 2u);
  EXPECT_EQ(block->substr(block->size() - 2), std::u16string(2, u'\0'));

  testutil::TempDir dir;
  const fs::path report = dir.path() / "report";
  // Dropping the closing zero lets new entries follow the last existing one; a new closing zero
  // goes after them.
  block->pop_back();  // add entries before the closing zero
  for (const std::string& e :
       {std::string(testchild::kModeVar) + "=report", "QOR_TEST_REPORT=" + report.string(),
        std::string("QOR_TEST_VALUE=v")}) {
    *block += utf16_from_utf8(e);
    *block += u'\0';
  }
  *block += u'\0';
  TokenLaunch launch;
  launch.command_line = command_line(testchild::self(), {});
  launch.env_block = block;
  TokenLaunchOutcome o = tokens.launch_with_token(token, launch, 0x01000610);
  ASSERT_TRUE(o.pid.ok()) << o.pid.error().message;
  ASSERT_TRUE(testutil::eventually([&] { return fs::exists(report); }, std::chrono::seconds(10)));
  // The child, in report mode, writes its own pid and QOR_TEST_VALUE, so "<pid> v" shows that both
  // the start and the block reached it.
  EXPECT_EQ(testutil::read_file(report), std::to_string(*o.pid) + " v");
}

TEST(TokenWin, LaunchFailureCarriesTheWindowsCode) {
  TokenLaunch launch;
  launch.command_line = "C:\\nonexistent\\qor.exe daemon run --detached";
  TokenLaunchOutcome o = system_token_services().launch_with_token(own_primary_token(), launch, 0);
  ASSERT_FALSE(o.pid.ok());
  EXPECT_NE(o.os_error, 0);
  // The IoError carries the same Windows code as os_error.
  EXPECT_EQ(o.pid.error().code, o.os_error);
}

}  // namespace
}  // namespace qor::platform
