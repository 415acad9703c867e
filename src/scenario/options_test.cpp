/*
 * Unit tests of parse_options. They cover every option read at once, the defaults and short forms,
 * and a table of bad inputs. Each bad input must be refused with a one-line error that names the
 * offending option.
 */
#include "scenario/options.h"

#include <gtest/gtest.h>

namespace qor::scenario {
namespace {

// On a parse error this records a test failure and returns default options, so the test goes on
// instead of reading an error as a value.
HarnessOptions ok(std::vector<std::string> args) {
  auto r = parse_options(args);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : HarnessOptions{};
}

TEST(ParseOptions, ReadsEveryOption) {
  const auto o =
      ok({"alpha", "--exact", "--skip", "beta", "--skip=gamma", "--list", "--include-ignored",
          "--nocapture", "--show-output", "--test-threads", "3", "--format", "terse", "delta"});
  EXPECT_EQ(o.filters, (std::vector<std::string>{"alpha", "delta"}));
  EXPECT_EQ(o.skip, (std::vector<std::string>{"beta", "gamma"}));
  EXPECT_TRUE(o.exact);
  EXPECT_TRUE(o.list);
  EXPECT_EQ(o.run_ignored, RunIgnored::kYes);
  EXPECT_TRUE(o.nocapture);
  EXPECT_TRUE(o.show_output);
  EXPECT_EQ(o.test_threads, 3u);
  EXPECT_EQ(o.format, Format::kTerse);
  EXPECT_FALSE(o.help);
}

TEST(ParseOptions, DefaultsAndShortForms) {
  const auto none = ok({});
  EXPECT_TRUE(none.filters.empty());
  EXPECT_EQ(none.run_ignored, RunIgnored::kNo);
  EXPECT_EQ(none.format, Format::kPretty);
  EXPECT_FALSE(none.test_threads.has_value());

  EXPECT_EQ(ok({"-q"}).format, Format::kTerse);
  EXPECT_EQ(ok({"--quiet", "--format=pretty"}).format, Format::kPretty);  // the last one wins
  EXPECT_EQ(ok({"--ignored"}).run_ignored, RunIgnored::kOnly);
  EXPECT_EQ(ok({"--test-threads=1"}).test_threads, 1u);
  EXPECT_TRUE(ok({"--help"}).help);
  EXPECT_TRUE(ok({"-h"}).help);
}

// Each row must fail, and its error must contain the option named in the row. That covers the
// value "0", signs, letters, trailing text, overflow, a missing value, an empty "=" value, unknown
// names, a flag given a value, and the two exclusive ignored modes.
TEST(ParseOptions, RefusesBadOptionsWithALineNamingThem) {
  const struct {
    std::vector<std::string> args;
    const char* names;
  } cases[] = {
      {{"--test-threads", "0"}, "--test-threads"},
      {{"--test-threads", "-1"}, "--test-threads"},
      {{"--test-threads", "two"}, "--test-threads"},
      {{"--test-threads", "4x"}, "--test-threads"},
      {{"--test-threads", "99999999999"}, "--test-threads"},
      {{"--test-threads"}, "--test-threads"},
      {{"--skip"}, "--skip"},
      {{"--format", "json"}, "--format"},
      {{"--format="}, "--format"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"-x"}, "-x"},
      {{"--list=yes"}, "--list"},
      {{"--ignored", "--include-ignored"}, "--include-ignored"},
  };
  for (const auto& c : cases) {
    auto r = parse_options(c.args);
    ASSERT_FALSE(r.ok()) << c.args[0];
    EXPECT_NE(r.error().find(c.names), std::string::npos) << r.error();
    // The error must hold no newline, because run_harness appends " (see --help)" and a newline to
    // it as one line.
    EXPECT_EQ(r.error().find('\n'), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace qor::scenario
