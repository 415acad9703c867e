/*
 * Checks the record's TOML form in both directions. It covers the exact six-line text written for
 * one record, that awkward strings survive a write and a read unchanged, the bounds on
 * registered_at_ms, and which hand-written documents the reader accepts or refuses.
 */
#include "registry/record.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace qor::registry {
namespace {

using manifest::AdapterKind;

AdapterRecord scenario_record() {
  return AdapterRecord{
      "mock-shell", AdapterKind::kShell, RecordMode::kCopy, "/home/q/srcs/mock-shell", 1000, true};
}

TEST(Record, WritesSixLinesInFieldOrder) {
  auto text = record_to_toml(scenario_record());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "name = \"mock-shell\"\n"
            "kind = \"shell\"\n"
            "mode = \"copy\"\n"
            "source_dir = \"/home/q/srcs/mock-shell\"\n"
            "registered_at_ms = 1000\n"
            "active = true\n");
}

TEST(Record, TextsOfAnyCharactersReadBackUnchanged) {
  // These cover backslashes and quotes, control characters including DEL, an embedded NUL,
  // multi-byte UTF-8 sequences and runs of quotes that would end a literal or multi-line string.
  const std::string texts[] = {
      "C:\\Users\\q \"quoted\"\\srcs",
      "tab\there\nnew\rline\x01\x1f\x7f",
      std::string("nul\0inside", 10),
      "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9D\x84\x9E \xEF\xBF\xBD",
      "it's '''literal'''",
      "\"\"\"",
      "",
  };
  for (const auto& t : texts) {
    // kPointer and active = false differ from the struct defaults, so the non-default mode and
    // boolean also take part in the round trip.
    AdapterRecord r{"n", AdapterKind::kHarness, RecordMode::kPointer, t, 0, false};
    auto text = record_to_toml(r);
    ASSERT_TRUE(text.ok()) << t;
    // Six lines whatever the text holds.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 6) << *text;
    auto back = record_from_toml(*text);
    ASSERT_TRUE(back.ok()) << *text << back.error().debug_text();
    EXPECT_EQ(*back, r) << *text;
  }
}

TEST(Record, TimeUpToTheLargestTomlInteger) {
  // These are both ends of the accepted range: zero and INT64_MAX, the largest TOML integer.
  for (uint64_t ms : {uint64_t{0}, uint64_t{INT64_MAX}}) {
    AdapterRecord r = scenario_record();
    r.registered_at_ms = ms;
    auto text = record_to_toml(r);
    ASSERT_TRUE(text.ok());
    auto back = record_from_toml(*text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->registered_at_ms, ms);
  }
  AdapterRecord r = scenario_record();
  // One past the range is refused by the writer itself, before any text exists to read.
  r.registered_at_ms = uint64_t{INT64_MAX} + 1;
  EXPECT_FALSE(record_to_toml(r).ok());
}

TEST(Record, ReadingFollowsTheTableConventions) {
  const std::string base =
      "name = 'a'\nkind = 'shell'\nmode = 'pointer'\nsource_dir = 'd'\n"
      "registered_at_ms = 5\n";
  // Extra keys are ignored; literal strings and the one-entry enumeration form read.
  auto ok = record_from_toml(base + "active = false\nextra = [1, 2]\n[more]\nx = 1\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (AdapterRecord{"a", AdapterKind::kShell, RecordMode::kPointer, "d", 5, false}));
  // This writes kind as a one-entry inline table with the value name as its key, which the reader
  // also accepts.
  EXPECT_TRUE(
      record_from_toml("name = 'a'\nkind = { shell = {} }\nmode = 'copy'\nsource_dir = 'd'\n"
                       "registered_at_ms = 5\nactive = true\n")
          .ok());

  // Long documents are split over lines, not missing a comma.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  const std::string bad[] = {
      base,                                     // no active
      base + "active = 'true'\n",               // not a boolean
      base + "active = true\nactive = true\n",  // repeated key
      "name = 'a'\nkind = 'shell'\nmode = 'Copy'\nsource_dir = 'd'\nregistered_at_ms = 5\n"
      "active = true\n",
      "name = 'a'\nkind = 'Shell'\nmode = 'copy'\nsource_dir = 'd'\nregistered_at_ms = 5\n"
      "active = true\n",
      "name = 'a'\nkind = 'shell'\nmode = 'copy'\nsource_dir = 'd'\nregistered_at_ms = -1\n"
      "active = true\n",
      "name = 'a'\nkind = 'shell'\nmode = 'copy'\nsource_dir = 'd'\nregistered_at_ms = 1.0\n"
      "active = true\n",
      "name = 1\nkind = 'shell'\nmode = 'copy'\nsource_dir = 'd'\nregistered_at_ms = 1\n"
      "active = true\n",
      "name = 'a'\nkind = 'shell'\nmode = 'copy'\nsource_dir = 'd'\nregistered_at_ms = "
      "9223372036854775808\nactive = true\n",
      "not toml at all",
  };
  // NOLINTEND(bugprone-suspicious-missing-comma)

  for (const auto& text : bad) EXPECT_FALSE(record_from_toml(text).ok()) << text;
}

}  // namespace
}  // namespace qor::registry
