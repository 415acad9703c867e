#include "qor/command_table.h"

#include <gtest/gtest.h>

namespace qor::cli {
namespace {

// Whether `word` stands in `text` as a whole word (between blanks, brackets
// or the ends).
bool names(std::string_view text, std::string_view word) {
  auto is_edge = [](char c) { return c == ' ' || c == '[' || c == ']'; };
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || is_edge(text[at - 1])) && (end == text.size() || is_edge(text[end]))) {
      return true;
    }
  }
  return false;
}

TEST(CommandTable, EveryCommandIsFoundByItsWordsAndBelongsToAGroup) {
  size_t grouped = 0;
  for (const CommandGroup& g : command_groups()) {
    EXPECT_EQ(find_group(g.name), &g);
    const std::span<const CommandEntry> entries = commands_of(g.name);
    EXPECT_FALSE(entries.empty()) << g.name;
    // A group of several commands has a help of its own.
    EXPECT_EQ(entries.size() > 1, !g.help.empty()) << g.name;
    grouped += entries.size();
    for (const CommandEntry& c : entries) {
      EXPECT_EQ(find_command(g.name, c.name), &c) << c.topic();
      if (g.options_first) {
        // Its options are read before the command is known.
        ASSERT_EQ(c.values.size(), entries[0].values.size()) << c.topic();
        for (size_t i = 0; i < c.values.size(); ++i) {
          EXPECT_EQ(c.values[i].name, entries[0].values[i].name) << c.topic();
          EXPECT_EQ(c.values[i].value, entries[0].values[i].value) << c.topic();
        }
        EXPECT_TRUE(c.flags.empty() && entries[0].flags.empty()) << c.topic();
      }
    }
  }
  // No command outside a group, none split from its group's others.
  EXPECT_EQ(grouped, commands().size());
  EXPECT_EQ(find_group("bogus"), nullptr);
  EXPECT_EQ(find_command("shell", "run"), nullptr);
  EXPECT_TRUE(commands_of("bogus").empty());
}

TEST(CommandTable, UsageLineNamesEveryArgumentAndTheHandlerIsSet) {
  for (const CommandEntry& c : commands()) {
    EXPECT_EQ(c.usage.substr(0, c.group.size() + 1), std::string(c.group) + " ") << c.usage;
    EXPECT_TRUE(names(c.usage, c.name)) << c.usage;
    for (const Positional& p : c.positionals) EXPECT_TRUE(names(c.usage, p.name)) << c.usage;
    for (const ValueOption& v : c.values) EXPECT_TRUE(names(c.usage, v.name)) << c.usage;
    for (const FlagOption& f : c.flags) EXPECT_TRUE(names(c.usage, f.name)) << c.usage;
    EXPECT_FALSE(c.help.empty()) << c.usage;
    EXPECT_EQ(c.help.back(), '\n') << c.usage;
    EXPECT_NE(c.run, nullptr) << c.usage;
  }
}

}  // namespace
}  // namespace qor::cli
