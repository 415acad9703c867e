/*
 * Tests the de-elevation helpers against a FakeWorld. Block parsing and merging are driven by
 * tables written with '|' for zeros, and spawn_unelevated's branches are checked through the fake,
 * which records each token launch with its flags and each diagnostic line. Launch results are
 * scripted by queuing outcomes in launch_outcomes, one per launch in order.
 */
#include "launch/deelevate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/path_text.h"
#include "common/utf16.h"
#include "launch/launch_testutil.h"
#include "platform/env.h"

namespace qor::deelevate {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testutil::FakeWorld;

// A block written with '|' for each zero code unit.
std::u16string block(std::string_view text) {
  // Goes through UTF-8, so each '|' becomes one zero code unit and other bytes decode as text.
  std::string bytes(text);
  for (char& c : bytes) {
    if (c == '|') c = '\0';
  }
  return utf16_from_utf8(bytes);
}

TEST(MergeEnvBlock, ReplacesByNameInAnyCaseAndAppendsLast) {
  const Overrides home = {{"QOR_HOME", "/new"}};
  // Each case holds the input block, the overrides and the expected block, all in '|' form; the
  // last case shows overrides appended in their own order after the kept entries.
  struct Case {
    std::string in;
    Overrides overrides;
    std::string out;
  } cases[] = {
      {"A=1|qor_home=old|B=2|Qor_Home=older||", home, "A=1|B=2|QOR_HOME=/new||"},
      {"||", home, "QOR_HOME=/new||"},
      {"A=1|B=2", home, "A=1|B=2|QOR_HOME=/new||"},  // last entry not closed
      {"A=1||B=2||", home, "A=1|QOR_HOME=/new||"},   // nothing after the end counts
      {"=C:=C:\\x|QOR_HOME=a||", home, "=C:=C:\\x|QOR_HOME=/new||"},  // empty key stays
      {"QOR_HOMEX=1|QOR_HOME|", home,
       "QOR_HOMEX=1|QOR_HOME=/new||"},  // no "=": whole entry is the key
      {"A=1||", {}, "A=1||"},
      {"a=1|b=2||", {{"b", "3"}, {"A", "4"}}, "b=3|A=4||"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_env_block(block(c.in), c.overrides), block(c.out)) << c.in;
  }
  // Only ASCII letters fold: an entry whose key differs outside ASCII stays.
  EXPECT_EQ(merge_env_block(block("\xC3\xA9=1||"), {{"\xC3\x89", "2"}}),
            block("\xC3\xA9=1|\xC3\x89=2||"));
}

TEST(EnvEntryKey, IsTheUpperCasedNameBeforeTheFirstEquals) {
  EXPECT_EQ(env_entry_key(u"path=/bin=x"), "PATH");
  EXPECT_EQ(env_entry_key(u"=C:=C:\\"), "");
  EXPECT_EQ(env_entry_key(u"NoEquals"), "NOEQUALS");
  // An unpaired surrogate in the name does not fail the call; it converts lossily to the bytes
  // shown after K.
  EXPECT_EQ(env_entry_key(std::u16string{u'k', 0xD800, u'=', u'v'}), "K\xEF\xBF\xBD");
}

TEST(EnvOverrides, CarryTheHomeOnlyWhenTheVariableNamedIt) {
  // With the flag false no override is made; with it true the folder passes through path_text
  // unchanged, non-ASCII bytes included.
  EXPECT_THAT(env_overrides(perch::Home{"/u/.local/share/qor-core", false}), IsEmpty());
  EXPECT_EQ(env_overrides(perch::Home{"/h", true}), (Overrides{{"QOR_HOME", "/h"}}));
  EXPECT_EQ(env_overrides(perch::Home{path_from_utf8("/h\xC3\xA9"), true}),
            (Overrides{{"QOR_HOME", "/h\xC3\xA9"}}));
}

class SpawnUnelevatedTest : public testutil::LaunchTest {
 protected:
  // Fixture default: an elevated process and a desktop token with id 1000, so spawn() reaches the
  // launch unless a test changes one of them.
  void SetUp() override {
    world_.tokens.elevated = true;
    world_.tokens.token = std::optional<platform::Token>(testutil::fake_token(1000));
  }
  IoResult<std::optional<uint32_t>> spawn() {
    // A program path with a space checks that the command line quotes it.
    return spawn_unelevated(world_.host(), R"(C:\Program Files\qor.exe)",
                            {"daemon", "run", "--detached"});
  }
};

TEST_F(SpawnUnelevatedTest, NotElevatedDoesNothing) {
  world_.tokens.elevated = false;
  auto r = spawn();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  // Zero shell_token calls: an unelevated process stops before any token lookup.
  EXPECT_EQ(world_.tokens.shell_token_calls, 0);
  EXPECT_THAT(world_.tokens.launches, IsEmpty());
}

TEST_F(SpawnUnelevatedTest, NoUsableTokenGivesNothing) {
  // Covers both empty outcomes: with false the world's default token is kept, with true a token is
  // set but reported elevated; neither may launch.
  for (bool token_elevated : {false, true}) {
    FakeWorld world;
    world.tokens.elevated = true;
    world.tokens.token_elevated = token_elevated;
    if (token_elevated) world.tokens.token = std::optional<platform::Token>(platform::Token{});
    auto r = spawn_unelevated(world.host(), "qor", {});
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    EXPECT_THAT(world.tokens.launches, IsEmpty());
  }
}

TEST_F(SpawnUnelevatedTest, TokenErrorIsReturned) {
  // A failing shell token lookup is passed up unchanged and stops before any launch.
  world_.tokens.token = err(IoError(IoKind::kPermissionDenied, "open shell process"));
  auto r = spawn();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "open shell process");
  EXPECT_THAT(world_.tokens.launches, IsEmpty());
}

TEST_F(SpawnUnelevatedTest, StartsWithTheTokenBreakingAway) {
  auto r = spawn();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, std::optional<uint32_t>(4242));
  ASSERT_EQ(world_.tokens.launches.size(), 1u);
  const testutil::TokenLaunchCall& call = world_.tokens.launches[0];
  // The first try uses kTokenStartFlags, with breakaway, and a success on it writes no diagnostic
  // line.
  EXPECT_EQ(call.flags, 0x01000610u);
  EXPECT_EQ(testutil::fake_token_id(call.token), 1000u);
  EXPECT_EQ(call.launch.command_line, R"("C:\Program Files\qor.exe" daemon run --detached)");
  EXPECT_EQ(call.launch.program, R"(C:\Program Files\qor.exe)");
  // The fake supplies no block here, so none reaches the launch.
  EXPECT_FALSE(call.launch.env_block.has_value());
  EXPECT_THAT(world_.lines, IsEmpty());
}

TEST_F(SpawnUnelevatedTest, RefusedBreakawayIsRetriedInJob) {
  for (int code : {5, 87}) {
    FakeWorld world;
    world.tokens.elevated = true;
    world.tokens.token = std::optional<platform::Token>(testutil::fake_token(1000));
    // The first launch is refused with the code under test; the second succeeds with pid 31.
    world.tokens.launch_outcomes.push_back({err(IoError(IoKind::kOther, "refused")), code});
    world.tokens.launch_outcomes.push_back({31u, 0});
    auto r = spawn_unelevated(world.host(), "qor", {});
    ASSERT_TRUE(r.ok()) << code;
    EXPECT_EQ(*r, std::optional<uint32_t>(31));
    ASSERT_EQ(world.tokens.launches.size(), 2u);
    EXPECT_EQ(world.tokens.launches[0].flags, 0x01000610u);
    EXPECT_EQ(world.tokens.launches[1].flags, 0x00000610u);
    EXPECT_THAT(world.lines, ElementsAre("DEELEVATE_BREAKAWAY_DENIED: token spawn rejected "
                                         "CREATE_BREAKAWAY_FROM_JOB (" +
                                         std::to_string(code) + "); spawning IN-JOB"));
  }
}

TEST_F(SpawnUnelevatedTest, OtherFailuresAndAFailedRetryAreReturned) {
  // Code 2 is not a breakaway refusal, so its error is returned with no retry and no line.
  world_.tokens.launch_outcomes.push_back({err(IoError(IoKind::kNotFound, "no program")), 2});
  auto r = spawn();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "no program");
  EXPECT_EQ(world_.tokens.launches.size(), 1u);
  EXPECT_THAT(world_.lines, IsEmpty());

  FakeWorld world;
  world.tokens.elevated = true;
  world.tokens.token = std::optional<platform::Token>(testutil::fake_token(1000));
  world.tokens.launch_outcomes.push_back({err(IoError(IoKind::kOther, "first")), 5});
  // Both launches refused: the retry's error is returned and no third try follows.
  world.tokens.launch_outcomes.push_back({err(IoError(IoKind::kOther, "second")), 5});
  auto again = spawn_unelevated(world.host(), "qor", {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "second");
  EXPECT_EQ(world.tokens.launches.size(), 2u);  // retried once only
}

TEST_F(SpawnUnelevatedTest, ChildEnvironmentIsTheUsersBlockWithTheHome) {
  // The stale lower-case qor_home is dropped and the home named by the variable is appended last.
  world_.tokens.block = block("HOME=/home/u|qor_home=/stale|USER=u||");
  world_.home = perch::Home{"/srv/qor", true};
  ASSERT_TRUE(spawn().ok());
  EXPECT_EQ(world_.tokens.launches.at(0).launch.env_block,
            block("HOME=/home/u|USER=u|QOR_HOME=/srv/qor||"));

  // A home the variable did not name gives no override: the block goes as
  // the token made it.
  FakeWorld world;
  world.tokens.elevated = true;
  world.tokens.token = std::optional<platform::Token>(testutil::fake_token(1000));
  world.tokens.block = block("qor_home=/stale||");
  world.home = perch::Home{"/u/.local/share/qor-core", false};
  ASSERT_TRUE(spawn_unelevated(world.host(), "qor", {}).ok());
  EXPECT_EQ(world.tokens.launches.at(0).launch.env_block, block("qor_home=/stale||"));
}

}  // namespace
}  // namespace qor::deelevate
