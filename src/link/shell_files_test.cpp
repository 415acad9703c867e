// The files that the lifecycle keeps in a shell folder: link.token and
// shell.pid.
#include <gtest/gtest.h>

#include "link/link_token.h"
#include "link/shell_program.h"
#include "platform/file.h"
#include "testutil/access.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::link {
namespace {

namespace fs = std::filesystem;
using shellhost::read_link_token;  // the lifecycle reads tokens as the link break does

// Each test gets a fresh temporary folder; put overwrites a file by name in it, so the case loops
// below reuse one link.token or shell.pid.
class ShellFiles : public ::testing::Test {
 protected:
  const fs::path& dir() const { return dir_.path(); }
  void put(const std::string& name, const std::string& text) {
    testutil::write_file(dir() / name, text);
  }
  testutil::TempDir dir_{"qor-link-"};
};

// Tokens are 64 lowercase hex characters, and two draws in a row differ.
TEST_F(ShellFiles, NewTokensAreFreshHex) {
  const std::string a = *new_link_token();
  const std::string b = *new_link_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// The old file is first made readable by all, so the test shows that write_link_token leaves an
// owner-only file rather than keeping the old file's permissions.
TEST_F(ShellFiles, TokenFileIsOwnerOnlyEvenOverAnOpenOne) {
  put("link.token", "old");
  testutil::make_readable_by_all(dir() / "link.token");
  ASSERT_TRUE(write_link_token(dir(), "new").ok());
  EXPECT_TRUE(testutil::is_owner_only(dir() / "link.token"));
  EXPECT_EQ(read_link_token(dir()), "new");
}

// Reading trims ASCII and Unicode white space at the ends; a file of white space only, an empty
// file or one that is not valid UTF-8 reads as nothing, just as a missing file does.
TEST_F(ShellFiles, TokenReading) {
  EXPECT_EQ(read_link_token(dir()), std::nullopt);
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {" \tabc\r\n", "abc"},
      {"\xE3\x80\x80"
       "abc",
       "abc"},  // Unicode white space is trimmed too
      {" \n ", std::nullopt},
      {"", std::nullopt},
      {"ab\xFF", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    put("link.token", text);
    EXPECT_EQ(read_link_token(dir()), want) << text;
  }
}

// Inner white space is kept: "  tok 2 \r\n" reads as "tok 2", because only the ends are trimmed.
TEST(LinkToken, ReadLinkTokenTrimsAndRefusesEmptyOrUnreadable) {
  testutil::TempDir dir;
  const fs::path& d = dir.path();
  EXPECT_EQ(read_link_token(d), std::nullopt);  // no file
  const struct {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"tok-1", "tok-1"}, {"  tok 2 \r\n", "tok 2"}, {" \t\r\n", std::nullopt},
      {"", std::nullopt}, {"t\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    testutil::write_file(d / "link.token", c.text);
    EXPECT_EQ(read_link_token(d), c.want) << testing::PrintToString(c.text);
  }
}

// Tokens match only as whole strings: a prefix such as "ab" against "abc", or an empty token
// against a non-empty one, never matches.
TEST_F(ShellFiles, TokensCompareWhole) {
  EXPECT_TRUE(same_token("abc", "abc"));
  EXPECT_FALSE(same_token("abc", "abd"));
  EXPECT_FALSE(same_token("abc", "ab"));
  EXPECT_FALSE(same_token("", "a"));
}

// Unlike parse_pid, read_shell_pid treats "0" as no pid, so a kill is never asked to end process
// 0.
TEST_F(ShellFiles, PidFileReading) {
  EXPECT_EQ(read_shell_pid(dir()), std::nullopt);
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {"42", 42u},
      {" 42\r\n", 42u},
      {"4294967295", 4294967295u},
      {"0", std::nullopt},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"+7", std::nullopt},
      {"7x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    put("shell.pid", text);
    EXPECT_EQ(read_shell_pid(dir()), want) << text;
  }
}

// A shell.pid holding 0 names no process, yet end_shell_program still deletes the file; the second
// call, with no file left, must simply do nothing.
TEST_F(ShellFiles, EndingWithoutAProcessStillDropsThePidFile) {
  put("shell.pid", "0");
  end_shell_program(dir());
  EXPECT_FALSE(fs::exists(dir() / "shell.pid"));
  end_shell_program(dir());  // nothing there: nothing happens
}

// Both a path and a bare name to be looked up in PATH are tried, each carrying a marker that the
// error message must not contain; an empty argv must fail as well.
TEST_F(ShellFiles, AFailedStartWritesNoPidFileAndNamesNoWord) {
  // The program word may hold the filled-in link token: no error repeats it.
  for (const std::string program : {"/no/such/5ec2e7", "qor-no-such-5ec2e7"}) {
    IoResult<uint32_t> pid = start_shell_program({program, "5ec2e7"}, dir());
    ASSERT_FALSE(pid.ok());
    EXPECT_EQ(pid.error().message.find("5ec2e7"), std::string::npos) << pid.error().message;
    EXPECT_FALSE(fs::exists(dir() / "shell.pid"));
  }
  EXPECT_FALSE(start_shell_program({}, dir()).ok());
}

}  // namespace
}  // namespace qor::link
