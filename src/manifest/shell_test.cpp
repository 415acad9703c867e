/*
 * Tests the shell table through the table layer. The cases cover defaults when only spawn is
 * given, read failures with their exact messages, and which present default values survive
 * writing. They also cover full round trips, positional array forms, the skip rules on write, the
 * integer limit on write, and the ranking and names of the consent floors. read_at reads a Shell
 * stored under key v, from TOML text or from a parsed tree.
 */
#include "manifest/shell.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/table_testutil.h"

namespace qor::manifest {
namespace {

using testing::keys_of;
using testing::message_of;
using testing::read_at;
using testing::round_trip;

// Text and tree input can word the same refusal differently, as the require_approval = 0 case
// shows. Looping over both checks the cases where they agree.
constexpr Source kBoth[] = {Source::kText, Source::kTree};

TEST(ShellTable, SpawnAloneReadsEveryDefaultAndWritesFourKeys) {
  // The header-table and inline-table spellings must read the same. The braces in spawn stay as
  // literal text.
  for (const char* doc : {"[v]\nspawn = 'cmd /c exit 0 {link_token} {id}'\n",
                          "v = {spawn = 'cmd /c exit 0 {link_token} {id}'}"}) {
    auto r = read_at<Shell>(doc, Source::kText);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const Shell& s = r.value();
    EXPECT_EQ(s.spawn, "cmd /c exit 0 {link_token} {id}");
    EXPECT_FALSE(s.ephemeral);
    EXPECT_FALSE(s.persistent);
    EXPECT_FALSE(s.can_shutdown);
    EXPECT_FALSE(s.broadcast || s.command_receipt || s.pre_close || s.close_timeout_ms ||
                 s.wake_command || s.max_instances_per_owner);
    EXPECT_EQ(s.require_approval, ShellApproval::kNone);
    EXPECT_EQ(s.over_cap, OverCap::kReject);
    EXPECT_TRUE(s.capabilities.empty());
    EXPECT_TRUE(s.sensory.is_empty());
    EXPECT_TRUE(s.drive.is_empty());
    EXPECT_TRUE(s.tunnel.is_default());

    auto w = serialize(s);
    ASSERT_TRUE(w.ok());
    // Only the four keys without a skip rule are written, and ephemeral appears as false instead
    // of being dropped.
    EXPECT_EQ(keys_of(w.value()),
              (std::vector<std::string>{"can_shutdown", "ephemeral", "persistent", "spawn"}));
    EXPECT_EQ(w.value()["ephemeral"].value<bool>(), false);
  }
}

TEST(ShellTable, ReadFailures) {
  struct Case {
    const char* doc;
    const char* message;
  };
  // The first case sets all fifteen other keys but omits spawn, and key names are case-sensitive,
  // as Spawn shows. An empty array is the positional form and fails by length against 16 fields.
  // Enum names must match exactly, with no case folding, trimming, or underscore for hyphen. The
  // table form of over_cap needs exactly one key.
  const Case cases[] = {
      {"[v]\nephemeral = true\nbroadcast = 'subnet'\ncommand_receipt = 'stdin'\npre_close = 'x'\n"
       "close_timeout_ms = 1\npersistent = true\nwake_command = 'w'\ncan_shutdown = true\n"
       "require_approval = 'always'\nmax_instances_per_owner = 1\nover_cap = 'approve'\n"
       "capabilities = {}\nsensory = {}\ndrive = {}\ntunnel = {}\n",
       "missing field `spawn`"},
      {"v = {Spawn = 'x'}", "missing field `spawn`"},
      {"v = []", "invalid length 0, expected struct Shell with 16 elements"},
      {"v = 'x'", "invalid type: string \"x\", expected struct Shell"},
      {"v = {spawn = 'x', close_timeout_ms = -1}", "invalid value: integer `-1`, expected u64"},
      {"v = {spawn = 'x', close_timeout_ms = 1.5}",
       "invalid type: floating point `1.5`, expected u64"},
      {"v = {spawn = 'x', max_instances_per_owner = 4294967296}",
       "invalid value: integer `4294967296`, expected u32"},
      {"v = {spawn = 'x', broadcast = 'same_node'}",
       "unknown variant `same_node`, expected one of `subnet`, `same-node`, `none`"},
      {"v = {spawn = 'x', broadcast = 'none '}",
       "unknown variant `none `, expected one of `subnet`, `same-node`, `none`"},
      {"v = {spawn = 'x', require_approval = 'None'}",
       "unknown variant `None`, expected one of `none`, `remembered`, `always`"},
      {"v = {spawn = 'x', over_cap = 'Reject'}",
       "unknown variant `Reject`, expected `reject` or `approve`"},
      {"v = {spawn = 'x', over_cap = {}}", "wanted exactly 1 element, found 0 elements"},
      {"v = {spawn = 'x', over_cap = {approve = {}, reject = {}}}",
       "wanted exactly 1 element, more than 1 element"},
      {"v = {spawn = 'x', command_receipt = 'STDIN'}",
       "unknown variant `STDIN`, expected one of `http`, `stdin`, `relay`"},
      {"v = {spawn = 'x', capabilities = 'a'}", "invalid type: string \"a\", expected a map"},
      {"v = {spawn = 'x', capabilities = {a = 'b'}}",
       "invalid type: string \"b\", expected struct ShellCapability"},
      {"v = {spawn = 'x', capabilities = {a = ['x']}}",
       "invalid type: string \"x\", expected a sequence"},
      {"v = {spawn = 'x', capabilities = {a = {args = [1]}}}",
       "invalid type: integer `1`, expected a string"},
      {"v = {spawn = 'x', capabilities = {a = {class_key = 1}}}",
       "invalid type: integer `1`, expected a string"},
      {"v = {spawn = 'x', drive = 'stick'}",
       "invalid type: string \"stick\", expected struct Drive"},
      {"v = {spawn = 'x', sensory = 1}", "invalid type: integer `1`, expected struct Sensory"},
      {"v = {spawn = 'x', tunnel = false}",
       "invalid type: boolean `false`, expected struct Tunnel"},
      {"v = {spawn = 'x', drive = {types = 'stick'}}",
       "invalid type: string \"stick\", expected a sequence"},
      {"v = {spawn = 'x', drive = {types = ['a', 1]}}",
       "invalid type: integer `1`, expected a string"},
      {"v = {spawn = 'x', tunnel = {enable = 'yes'}}",
       "invalid type: string \"yes\", expected a boolean"},
      {"v = {spawn = 'x', tunnel = {enable = 1}}", "invalid type: integer `1`, expected a boolean"},
      {"v = {spawn = 'x', tunnel = {protocol = 1}}",
       "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    // Each case is read from both sources and must give the same message.
    for (Source s : kBoth) EXPECT_EQ(message_of(read_at<Shell>(c.doc, s)), c.message);
  }
  // An integer is never taken as the position of a value.
  EXPECT_EQ(message_of(read_at<Shell>("v = {spawn = 'x', require_approval = 0}", Source::kText)),
            "wanted string or table");
  // The two readers word the refusal of an integer variant differently, so each is checked against
  // its own message.
  EXPECT_EQ(message_of(read_at<Shell>("v = {spawn = 'x', require_approval = 0}", Source::kTree)),
            "invalid type: unit variant, expected string only");
}

TEST(ShellTable, PresentButDefaultValuesAreKeptOrSkippedAsDeclared) {
  // Values equal to a default are still read as present.
  const char* doc =
      "[v]\n"
      "spawn = ''\n"
      "ephemeral = false\n"
      "broadcast = 'none'\n"
      "close_timeout_ms = 0\n"
      "require_approval = 'none'\n"
      "over_cap = 'reject'\n"
      "max_instances_per_owner = 4294967295\n"
      "unknown = {deep = [1]}\n"
      "[v.drive]\n"
      "types = []\n"
      "[v.tunnel]\n"
      "enable = false\n";
  auto r = read_at<Shell>(doc, Source::kText);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().broadcast, Broadcast::kNone);
  EXPECT_EQ(r.value().close_timeout_ms, 0u);
  // 4294967295 is the largest u32, one below the value ReadFailures rejects.
  EXPECT_EQ(r.value().max_instances_per_owner, 4294967295u);
  auto w = serialize(r.value());
  ASSERT_TRUE(w.ok());
  // Optional keys that are present stay even at 0 or none. The skip-marked require_approval,
  // over_cap, drive and tunnel are dropped, and the unknown key is accepted on read but not
  // written back.
  EXPECT_EQ(keys_of(w.value()),
            (std::vector<std::string>{"broadcast", "can_shutdown", "close_timeout_ms", "ephemeral",
                                      "max_instances_per_owner", "persistent", "spawn"}));
  EXPECT_EQ(w.value()["broadcast"].value<std::string>(), "none");
  auto back = round_trip(r.value());
  ASSERT_TRUE(back.ok());
  // The value read back equals the original even though the skipped default keys were not written.
  EXPECT_EQ(back.value(), r.value());
}

TEST(ShellTable, EveryFieldSurvivesWritingAndReadingBack) {
  // close_timeout_ms is the largest signed 64-bit integer, which a TOML integer can hold. over_cap
  // uses the single-key table form.
  const char* doc =
      "[v]\n"
      "spawn = 'run'\n"
      "ephemeral = true\n"
      "broadcast = 'same-node'\n"
      "command_receipt = 'stdin'\n"
      "pre_close = 'bye'\n"
      "close_timeout_ms = 9223372036854775807\n"
      "persistent = true\n"
      "wake_command = 'wake'\n"
      "can_shutdown = true\n"
      "require_approval = 'remembered'\n"
      "max_instances_per_owner = 0\n"
      "over_cap = {approve = {}}\n"
      "[v.capabilities.b]\n"
      "args = ['1', '', '1']\n"
      "[v.capabilities.a]\n"
      "[v.capabilities.B]\n"
      "require_approval = 'always'\n"
      "class_key = ''\n"
      "[v.sensory]\n"
      "types = ['eye', '', 'eye']\n"
      "[v.drive]\n"
      "types = ['stick']\n"
      "[v.tunnel]\n"
      "protocol = ''\n";
  auto r = read_at<Shell>(doc, Source::kText);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const Shell& s = r.value();
  EXPECT_EQ(s.over_cap, OverCap::kApprove);
  std::vector<std::string> names;
  for (const auto& [name, cap] : s.capabilities) names.push_back(name);
  // The map orders names by byte, so uppercase B sorts before a and b whatever their order in the
  // document.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(s.capabilities.at("a"), ShellCapability{});
  // class_key = '' counts as present, not absent.
  EXPECT_EQ(s.capabilities.at("B").class_key, "");

  auto w = serialize(s);
  ASSERT_TRUE(w.ok());
  const toml::table& t = w.value();
  EXPECT_EQ(t["over_cap"].value<std::string>(), "approve");
  EXPECT_EQ(keys_of(*t["capabilities"].as_table()), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(t["capabilities"]["a"].as_table()->empty());  // kept, with every field at its default
  // enable has no skip rule, so a tunnel that is off but has a protocol writes both keys.
  EXPECT_EQ(keys_of(*t["tunnel"].as_table()), (std::vector<std::string>{"enable", "protocol"}));
  auto back = round_trip(s);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), s);
}

TEST(ShellTable, ArrayForms) {
  for (Source s : kBoth) {
    // Array forms fill fields in spec order, and missing trailing fields take their defaults, as
    // persistent shows here.
    auto a = read_at<Shell>("v = ['x', true]", s);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value().spawn, "x");
    EXPECT_TRUE(a.value().ephemeral);
    EXPECT_FALSE(a.value().persistent);

    auto cap = read_at<Shell>(
        "v = {spawn = 'x', capabilities = {c = [['a', 'b'], 'remembered', 'k'], d = []}}", s);
    ASSERT_TRUE(cap.ok()) << cap.error().message;
    EXPECT_EQ(cap.value().capabilities.at("c"),
              (ShellCapability{{"a", "b"}, ShellApproval::kRemembered, "k"}));
    EXPECT_EQ(cap.value().capabilities.at("d"), ShellCapability{});

    auto nested = read_at<Shell>(
        "v = {spawn = 'x', drive = [['s', 't']], sensory = [], tunnel = [true, 'p']}", s);
    ASSERT_TRUE(nested.ok());
    EXPECT_EQ(nested.value().drive.types, (std::vector<std::string>{"s", "t"}));
    EXPECT_TRUE(nested.value().sensory.is_empty());
    EXPECT_EQ(nested.value().tunnel, (Tunnel{true, "p"}));

    auto one = read_at<Shell>("v = {spawn = 'x', tunnel = [true]}", s);
    ASSERT_TRUE(one.ok());
    // A one-element tunnel array sets enable and leaves protocol absent.
    EXPECT_EQ(one.value().tunnel, (Tunnel{true, std::nullopt}));
  }
}

TEST(ShellTable, WritersSkipExactlyWhatTheEmptinessTestsSay) {
  // An empty-text protocol makes the tunnel non-default, and a drive holding one empty string is
  // not empty, so both are written. sensory with no types is skipped.
  Tunnel labelled{false, ""};
  EXPECT_FALSE(labelled.is_default());
  Shell s;
  s.spawn = "x";
  s.tunnel = labelled;
  s.drive.types = {""};
  auto w = serialize(s);
  ASSERT_TRUE(w.ok());
  EXPECT_NE(w.value().get("tunnel"), nullptr);
  EXPECT_NE(w.value().get("drive"), nullptr);
  EXPECT_EQ(w.value().get("sensory"), nullptr);

  s.tunnel = Tunnel{true, std::nullopt};
  auto enabled = serialize(s);
  ASSERT_TRUE(enabled.ok());
  // An enabled tunnel with no protocol writes only enable.
  EXPECT_EQ(keys_of(*enabled.value()["tunnel"].as_table()), (std::vector<std::string>{"enable"}));
}

TEST(ShellTable, WritingACloseGraceAboveTheLargestTomlIntegerFails) {
  Shell s;
  s.spawn = "x";
  // UINT64_MAX fits the u64 field but exceeds the signed 64-bit range of a TOML integer, so
  // writing it fails with that message.
  s.close_timeout_ms = UINT64_MAX;
  auto w = serialize(s);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "integer `18446744073709551615` is too large for a TOML integer");
}

TEST(ShellEnumerations, ConsentFloorsRankByStrictnessNotByPosition) {
  EXPECT_LT(strictness(ShellApproval::kNone), strictness(ShellApproval::kRemembered));
  EXPECT_LT(strictness(ShellApproval::kRemembered), strictness(ShellApproval::kAlways));
  // Reject, the default and the first value, is the stricter.
  EXPECT_GT(strictness(OverCap::kReject), strictness(OverCap::kApprove));
  // The write-skip defaults are the laxest ShellApproval and the strictest OverCap.
  EXPECT_TRUE(is_default(OverCap::kReject));
  EXPECT_TRUE(is_default(ShellApproval::kNone));
  EXPECT_FALSE(is_default(ShellApproval::kRemembered));

  EXPECT_EQ(debug_name(ShellApproval::kNone), "None");
  EXPECT_EQ(debug_name(ShellApproval::kRemembered), "Remembered");
  EXPECT_EQ(debug_name(ShellApproval::kAlways), "Always");
  EXPECT_EQ(debug_name(OverCap::kReject), "Reject");
  EXPECT_EQ(debug_name(OverCap::kApprove), "Approve");
  // value_name gives the TOML spelling, which differs from the message names of debug_name.
  EXPECT_EQ(value_name(Broadcast::kSameNode), "same-node");
}

}  // namespace
}  // namespace qor::manifest
