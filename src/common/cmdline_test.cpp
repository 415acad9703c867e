#include "common/cmdline.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(CommandLine, QuotesExactlyWhereTheParserNeedsIt) {
  const struct {
    std::string arg;
    std::string quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\x y\\", "\"C:\\x y\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},  // two backslashes before a quote: five, then the quote
      {"C:\\no\\quote\\", "C:\\no\\quote\\"},  // no blank: backslashes stay as they are
      {"a\\b c", "\"a\\b c\""},                // backslashes before no quote stay single
      {"\\\\srv\\share dir\\\\", "\"\\\\srv\\share dir\\\\\\\\\""},
      {"line\nfeed", "line\nfeed"},  // a line feed alone does not call for quotes
  };
  for (const auto& c : cases) {
    std::string line = "x ";
    append_quoted_arg(line, c.arg);
    EXPECT_EQ(line, "x " + c.quoted) << c.arg;
  }
}

TEST(CommandLine, JoinsProgramAndArgumentsWithBlanks) {
  EXPECT_EQ(command_line("C:\\p\\qor.exe", {"daemon", "run", "--detached"}),
            "C:\\p\\qor.exe daemon run --detached");
  EXPECT_EQ(command_line("C:\\Program Files\\qor.exe", {"a b", ""}),
            "\"C:\\Program Files\\qor.exe\" \"a b\" \"\"");
}

}  // namespace
}  // namespace qor
