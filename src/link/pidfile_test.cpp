/*
 * Checks the strict pid parser against a table of texts, and the file reader against a missing
 * path, a folder and a real file with white space around its number.
 */
#include "link/pidfile.h"

#include <gtest/gtest.h>

#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::link {
namespace {

// The table runs along each edge: 4294967295 parses and 4294967296, one higher, is refused, as is
// any sign, base prefix, exponent, inner space, full-width digit, invalid UTF-8 byte or embedded
// NUL; 0 and leading zeros are accepted here, since refusing 0 is left to read_shell_pid.
TEST(PidFile, ParsesOnlyATrimmedDecimalU32) {
  const struct {
    std::string text;
    std::optional<uint32_t> want;
  } cases[] = {
      {"4242", 4242u},
      {" 4242\r\n", 4242u},
      {"\t7\n", 7u},
      {"\u00A07\u2003", 7u},  // Unicode white space around it
      {"0", 0u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {" \r\n", std::nullopt},
      {"\xEF\xBC\x91", std::nullopt},  // a full-width digit one
      {"12\xff", std::nullopt},
      {std::string("12\0", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the bytes, so a failing case with control or NUL bytes stays readable.
    EXPECT_EQ(parse_pid(c.text), c.want) << testing::PrintToString(c.text);
  }
}

TEST(PidFile, ReadsTheFileOrNothing) {
  testutil::TempDir dir;
  EXPECT_EQ(read_pid_file(dir.path() / "missing.pid"), std::nullopt);
  // A folder is not a regular file, so it reads as nothing rather than as an error.
  EXPECT_EQ(read_pid_file(dir.path()), std::nullopt);  // a folder
  testutil::write_file(dir.path() / "shell.pid", " 31337\r\n");
  EXPECT_EQ(read_pid_file(dir.path() / "shell.pid"), 31337u);
}

}  // namespace
}  // namespace qor::link
