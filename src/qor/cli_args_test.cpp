/*
 * Tests parse_args against whole command lines. It checks that each command's arguments land in
 * the right Invocation members, and that options work in either form and in any order among
 * positionals. It also checks that each usage error gives its exact reason, that no error text
 * repeats a value, and that a help flag before "--" gives the help text of the deepest command
 * named before it. The helpers ok() and topic() keep each check to one line; a help request shows
 * as the topic "help" because its command is null.
 */
#include "qor/cli_args.h"

#include <gtest/gtest.h>

#include "qor/cli_help.h"
#include "qor/command_table.h"

namespace qor::cli {
namespace {

using Args = std::vector<std::string>;

// A failed parse records a test failure carrying its reason, and an empty Invocation comes back so
// the test goes on without reading a value from a failed result.
Invocation ok(const Args& args) {
  Result<Invocation, UsageError> r = parse_args(args);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().reason);
  return r.ok() ? *r : Invocation{};
}

// The command an invocation names, "help" for a help request.
std::string topic(const Invocation& inv) {
  return inv.command == nullptr ? "help" : inv.command->topic();
}

TEST(CliArgs, ScenarioCommandLines) {
  Invocation spawn =
      ok({"shell", "spawn", "mock-shell", "--alias", "Lookout", "--owner", "ferrin"});
  EXPECT_EQ(topic(spawn), "shell spawn");
  EXPECT_EQ(spawn.adapter, "mock-shell");
  EXPECT_EQ(spawn.alias, "Lookout");
  EXPECT_EQ(spawn.owner, "ferrin");

  Invocation drive =
      ok({"shell", "drive", "Lookout", "--type", "stick", "x=0.9", "--owner", "ferrin"});
  EXPECT_EQ(topic(drive), "shell drive");
  EXPECT_EQ(drive.key, "Lookout");
  EXPECT_EQ(drive.type, "stick");
  EXPECT_EQ(drive.payload, "x=0.9");
  EXPECT_EQ(drive.owner, "ferrin");

  Invocation relink = ok({"shell", "relink", "Lookout", "--owner", "ferrin"});
  EXPECT_EQ(topic(relink), "shell relink");
  EXPECT_EQ(relink.key, "Lookout");

  // The api group takes --adapter ahead of the subcommand word, and the one invocation still gets
  // adapter from the group option plus shell_id and link from the subcommand.
  Invocation poll =
      ok({"api", "--adapter", "mock-shell", "drive-poll", "mock-shell-0", "--link", "t0k"});
  EXPECT_EQ(topic(poll), "api drive-poll");
  EXPECT_EQ(poll.adapter, "mock-shell");
  EXPECT_EQ(poll.shell_id, "mock-shell-0");
  EXPECT_EQ(poll.link, "t0k");

  Invocation bind = ok({"api", "--adapter", "mock-shell", "bind-shell", "--link", "t0k"});
  EXPECT_EQ(topic(bind), "api bind-shell");
  EXPECT_EQ(bind.link, "t0k");

  Invocation daemon = ok({"daemon", "run", "--detached"});
  EXPECT_EQ(topic(daemon), "daemon run");
  EXPECT_TRUE(daemon.detached);
  // --detached is a flag: without it the member stays false.
  EXPECT_FALSE(ok({"daemon", "run"}).detached);
}

TEST(CliArgs, OptionFormsAndOrder) {
  Invocation a = ok({"shell", "drive", "--owner=ferrin", "K", "P", "--type=stick"});
  EXPECT_EQ(a.owner, "ferrin");
  EXPECT_EQ(a.type, "stick");
  EXPECT_EQ(a.key, "K");
  EXPECT_EQ(a.payload, "P");
  // A payload that starts with dashes goes after "--"; a single dash is
  // positional anyway.
  EXPECT_EQ(ok({"shell", "drive", "K", "--type", "t", "--owner", "o", "--", "--x"}).payload, "--x");
  EXPECT_EQ(ok({"shell", "drive", "K", "--type", "t", "-1", "--owner", "o"}).payload, "-1");
  // An option value is the next argument, whatever it looks like.
  EXPECT_EQ(ok({"shell", "relink", "K", "--owner", "--weird"}).owner, "--weird");
  // An equals sign with nothing after it gives an empty value, not the "needs a value" error that
  // a bare trailing --owner gets in UsageErrors.
  EXPECT_EQ(ok({"shell", "relink", "K", "--owner="}).owner, "");
  // An api option is accepted after the subcommand word as well as before it.
  EXPECT_EQ(ok({"api", "bind-shell", "--link", "t", "--adapter", "a"}).adapter, "a");
}

TEST(CliArgs, UsageErrors) {
  struct Case {
    Args args;
    std::string reason;
  };
  // Each reason is compared whole, so any change to an error's wording must be matched here.
  // Argument numbers count from one: "argument 2 after the command" is the second positional, "b",
  // while "argument 5" in the last case counts the command words too and names the byte that is
  // not valid UTF-8.
  const Case cases[] = {
      {{}, "no command given"},
      {{"bogus"}, "unknown command \"bogus\" (expected shell, api or daemon)"},
      {{"--bogus=1"}, "unknown option \"--bogus\""},
      {{"shell"}, "shell: missing subcommand (spawn, drive or relink)"},
      {{"shell", "jump"}, "shell: unknown subcommand \"jump\" (expected spawn, drive or relink)"},
      {{"shell", "spawn", "--alias", "A", "--owner", "o"}, "shell spawn: missing ADAPTER"},
      {{"shell", "spawn", "a", "--owner", "o"}, "shell spawn: missing --alias"},
      {{"shell", "spawn", "a", "--alias", "A"}, "shell spawn: missing --owner"},
      {{"shell", "spawn", "a", "--alias", "A", "--owner"}, "shell spawn: --owner needs a value"},
      {{"shell", "spawn", "a", "b", "--alias", "A", "--owner", "o"},
       "shell spawn: unexpected extra argument (argument 2 after the command)"},
      {{"shell", "spawn", "a", "--alias", "A", "--owner", "o", "--owner", "p"},
       "shell spawn: \"--owner\" given more than once"},
      {{"shell", "spawn", "a", "--alias", "A", "--owner", "o", "--colour", "red"},
       "shell spawn: unknown option \"--colour\""},
      {{"shell", "drive", "K", "--type", "t", "--owner", "o"}, "shell drive: missing PAYLOAD"},
      {{"shell", "relink", "--owner", "o"}, "shell relink: missing KEY"},
      {{"api", "--adapter", "a"}, "api: missing subcommand (drive-poll or bind-shell)"},
      {{"api", "--adapter", "a", "poke", "--link", "t"},
       "api: unknown subcommand (expected drive-poll or bind-shell)"},
      {{"api", "--adapter", "a", "drive-poll", "--link", "t"}, "api drive-poll: missing SHELL_ID"},
      {{"api", "drive-poll", "s", "--link", "t"}, "api drive-poll: missing --adapter"},
      {{"api", "--adapter", "a", "bind-shell"}, "api bind-shell: missing --link"},
      {{"daemon"}, "daemon: missing subcommand (run)"},
      {{"daemon", "run", "--detached=yes"}, "daemon run: --detached takes no value"},
      {{"daemon", "run", "now"},
       "daemon run: unexpected extra argument (argument 1 after the command)"},
      {{"shell", "relink", "K", "--owner", std::string("\xff")}, "argument 5 is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    Result<Invocation, UsageError> r = parse_args(c.args);
    // ASSERT ends the loop at the first case that parses, so error() is never read from a
    // successful result.
    ASSERT_FALSE(r.ok()) << c.reason;
    EXPECT_EQ(r.error().reason, c.reason);
  }
}

TEST(CliArgs, UsageErrorsNeverEchoValues) {
  // A link token handed over in the wrong place must not be repeated.
  const std::string token = "5ec2e7aa5ec2e7aa";
  // The token turns up as a stray positional, a repeated option value, an extra argument and in
  // the place of the subcommand word; each case must fail without the token anywhere in the
  // reason.
  const Args cases[] = {
      {"api", "--adapter", "a", "bind-shell", token},
      {"api", "--adapter", "a", "bind-shell", "--link", token, "--link", token},
      {"api", "--adapter", "a", "drive-poll", "s", "x", token},
      {"api", "--adapter", "a", token, "--link", "bind-shell"},
      {"shell", "relink", "K", token, "--owner", "o"},
  };
  for (const Args& args : cases) {
    Result<Invocation, UsageError> r = parse_args(args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().reason.find(token), std::string::npos) << r.error().reason;
  }
}

TEST(CliArgs, HelpAnywhereBeforeEndOfOptions) {
  EXPECT_EQ(topic(ok({"--help"})), "help");
  EXPECT_EQ(ok({"--help"}).help, help_text(""));
  EXPECT_EQ(ok({"-h"}).help, help_text(""));
  EXPECT_EQ(ok({"shell", "--help"}).help, help_text("shell"));
  EXPECT_EQ(ok({"shell", "spawn", "--help"}).help, help_text("shell spawn"));
  // An unknown option before the help flag does not turn the help request into a usage error.
  EXPECT_EQ(ok({"shell", "drive", "K", "--bogus", "--help"}).help, help_text("shell drive"));
  EXPECT_EQ(ok({"api", "--adapter", "a", "drive-poll", "--help"}).help,
            help_text("api drive-poll"));
  EXPECT_EQ(ok({"daemon", "run", "--help"}).help, help_text("daemon run"));
  // A command's name counts at its place: second, or anywhere after "api".
  EXPECT_EQ(ok({"shell", "jump", "spawn", "--help"}).help, help_text("shell"));
  EXPECT_EQ(ok({"api", "bind-shell", "drive-poll", "-h"}).help, help_text("api bind-shell"));
  EXPECT_EQ(ok({"bogus", "shell", "--help"}).help, help_text(""));
  // After "--" it is a payload.
  EXPECT_EQ(ok({"shell", "drive", "K", "--type", "t", "--owner", "o", "--", "--help"}).payload,
            "--help");
  // Without this, every topic falling back to the program's help would let the equalities above
  // pass without testing anything.
  EXPECT_NE(help_text("shell spawn"), help_text(""));
}

}  // namespace
}  // namespace qor::cli
