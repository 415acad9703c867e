// The generic table layer, on a table declared only for these tests: the
// declaration below is all a table type needs.
#include "manifest/table.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/table_testutil.h"

namespace qor::manifest {
namespace probe {

// Each Color is read and written by the name at its index in EnumSpec<Color>::values, so kBlue is
// written as "blue"; kRed is the default, and because the color key skips its default, a red Probe
// writes no color.
enum class Color : uint8_t { kRed, kGreen, kBlue };
enum class Side : uint8_t { kLeft, kRight };

// Inner has a single required key, so its array form must hold exactly one element: an empty array
// fails with "expected struct Inner with 1 element".
struct Inner {
  std::string label;
  bool operator==(const Inner&) const = default;
};

// The array form of Probe is positional in the order of its spec's keys: name, color, count, tags,
// flag, big, inners, side, size. For example, ['n', 'red', 1, [], false, 2, {}, 'left', 3] fills
// all nine. Equality is memberwise, so the tests can compare whole values after a read.
struct Probe {
  std::string name;
  Color color = Color::kRed;
  std::optional<uint32_t> count;
  std::vector<std::string> tags;
  // flag is declared without a skip rule, so it is written even at false; that is why the smallest
  // written Probe holds "flag" as well as "name".
  bool flag = false;
  std::optional<uint64_t> big;
  std::map<std::string, Inner> inners;
  std::optional<Side> side;
  // Unlike big, size goes through UsizeCodec, so its errors name the type usize rather than u64.
  std::optional<uint64_t> size;
  bool operator==(const Probe&) const = default;
};

// The unnamed pointer parameter only picks this overload for Inner. The function-local static
// builds the spec once, on first call, and every call hands back a reference to that one object.
const TableSpec<Inner>& table_spec(const Inner*) {
  static const TableSpec<Inner> decl{"Inner", {required_key("label", &Inner::label)}};
  return decl;
}

const TableSpec<Probe>& table_spec(const Probe*) {
  // The order of this list fixes the array-form positions and the count of 9 in "expected struct
  // Probe with 9 elements". It does not fix the written order, since written keys come out sorted.
  static const TableSpec<Probe> decl{
      "Probe",
      {
          required_key("name", &Probe::name),
          defaulted_key("color", &Probe::color, Skip::kWhenDefault),
          optional_key("count", &Probe::count),
          defaulted_key("tags", &Probe::tags, Skip::kWhenDefault),
          defaulted_key("flag", &Probe::flag),
          optional_key("big", &Probe::big),
          defaulted_key("inners", &Probe::inners, Skip::kWhenDefault),
          optional_key("side", &Probe::side),
          optional_key<UsizeCodec>("size", &Probe::size),
      }};
  return decl;
}

}  // namespace probe

// The order of values is the order listed in "expected one of `red`, `green`, `blue`".
template <>
struct EnumSpec<probe::Color> {
  static constexpr std::string_view name = "Color";
  static constexpr std::array<std::string_view, 3> values = {"red", "green", "blue"};
};
template <>
struct EnumSpec<probe::Side> {
  // With exactly two values, the message reads "expected `left` or `right`" instead of "one of".
  static constexpr std::string_view name = "Side";
  static constexpr std::array<std::string_view, 2> values = {"left", "right"};
};

namespace {

using probe::Color;
using probe::Probe;
using testing::keys_of;
using testing::message_of;
using testing::read_at;

// Each test that loops over kBoth checks that the text reader and the value-tree reader agree.
constexpr Source kBoth[] = {Source::kText, Source::kTree};

TEST(TableLayer, ReadsDefaultsAndSkipsUnknownKeysOnBothReaders) {
  for (Source s : kBoth) {
    // foo and extra are not Probe keys, and extra nests a table inside an array, so the whole
    // unknown subtree is skipped; every key but name is left at its default.
    auto r = read_at<Probe>("v = {name = 'n', foo = 1, extra = {a = [1, {b = 2}]}}", s);
    ASSERT_TRUE(r.ok()) << r.error().message;
    Probe want;
    want.name = "n";
    EXPECT_EQ(r.value(), want);
  }
}

TEST(TableLayer, WritesKeysUnlessTheirSkipTestHolds) {
  Probe p;
  p.name = "n";
  // With only name set, color and tags are skipped at their defaults, and the empty optionals and
  // empty map are left out.
  auto smallest = serialize(p);
  ASSERT_TRUE(smallest.ok());
  EXPECT_EQ(keys_of(smallest.value()), (std::vector<std::string>{"flag", "name"}));

  p.color = Color::kBlue;
  // count = 0 is still written: an optional key's presence, not its value, decides whether it is
  // written.
  p.count = 0;
  p.tags = {"b", "a", "b"};
  // This is 2^63 - 1, the largest value that fits a TOML integer, so it is written; one more fails
  // in the next test.
  p.big = 9223372036854775807u;
  // The map holds a, B and b, and the written table is expected as B, a, b, because uppercase
  // letters have lower byte values than lowercase ones.
  p.inners = {{"b", {"2"}}, {"B", {"1"}}, {"a", {""}}};
  p.side = probe::Side::kLeft;
  auto full = serialize(p);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(keys_of(full.value()), (std::vector<std::string>{"big", "color", "count", "flag",
                                                             "inners", "name", "side", "tags"}));
  EXPECT_EQ(keys_of(*full.value()["inners"].as_table()), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(full.value()["color"].value<std::string>(), "blue");
  // round_trip reads the written tree back with the value-tree reader, so writing and reading must
  // agree on every field set above.
  auto back = testing::round_trip(p);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), p);
}

TEST(TableLayer, WritingAnUnsignedAboveTheLargestTomlIntegerFails) {
  Probe p;
  p.name = "n";
  // 9223372036854775808 is 2^63, one past the largest signed 64-bit integer, so serialize fails
  // instead of wrapping.
  p.big = uint64_t{9223372036854775808u};
  auto w = serialize(p);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "integer `9223372036854775808` is too large for a TOML integer");
}

struct MessageCase {
  const char* doc;
  const char* text_message;  // from the text reader
  // A null tree_message means the tree reader must report exactly text_message.
  const char* tree_message;  // from the value-tree reader; null: the same
};

TEST(TableLayer, Messages) {
  // Floats are shown in full decimal, never in exponent form: 1e20 becomes 100000000000000000000.0
  // and 1.5e-7 becomes 0.00000015, and whole values keep ".0". Enumerations accept a string or a
  // one-entry table whose value is empty; other shapes fail. The two readers word this differently
  // only for scalars and arrays. In the ten-element array, the text reader returns ok and the tree
  // reader rejects the length, while a bad variant at position 8 is reported before the length by
  // both.
  const MessageCase cases[] = {
      {"v = {}", "missing field `name`", nullptr},
      {"v = 'x'", "invalid type: string \"x\", expected struct Probe", nullptr},
      {"v = 'a\"b\\c'", "invalid type: string \"a\\\"b\\\\c\", expected struct Probe", nullptr},
      {"v = 5", "invalid type: integer `5`, expected struct Probe", nullptr},
      {"v = 2.0", "invalid type: floating point `2.0`, expected struct Probe", nullptr},
      {"v = 1e20", "invalid type: floating point `100000000000000000000.0`, expected struct Probe",
       nullptr},
      {"v = -0.0", "invalid type: floating point `-0.0`, expected struct Probe", nullptr},
      {"v = 1.5e-7", "invalid type: floating point `0.00000015`, expected struct Probe", nullptr},
      {"v = 123.456", "invalid type: floating point `123.456`, expected struct Probe", nullptr},
      {"v = nan", "invalid type: floating point `NaN`, expected struct Probe", nullptr},
      {"v = -inf", "invalid type: floating point `-inf`, expected struct Probe", nullptr},
      {"v = true", "invalid type: boolean `true`, expected struct Probe", nullptr},
      {"v = {name = []}", "invalid type: sequence, expected a string", nullptr},
      {"v = {name = {}}", "invalid type: map, expected a string", nullptr},
      {"v = {name = 'n', flag = 'yes'}", "invalid type: string \"yes\", expected a boolean",
       nullptr},
      {"v = {name = 'n', tags = 'a'}", "invalid type: string \"a\", expected a sequence", nullptr},
      {"v = {name = 'n', tags = ['a', 1]}", "invalid type: integer `1`, expected a string",
       nullptr},
      {"v = {name = 'n', inners = 1}", "invalid type: integer `1`, expected a map", nullptr},
      {"v = {name = 'n', inners = {x = 1}}", "invalid type: integer `1`, expected struct Inner",
       nullptr},
      {"v = {name = 'n', count = -1}", "invalid value: integer `-1`, expected u32", nullptr},
      {"v = {name = 'n', count = 4294967296}", "invalid value: integer `4294967296`, expected u32",
       nullptr},
      {"v = {name = 'n', count = 1.0}", "invalid type: floating point `1.0`, expected u32",
       nullptr},
      {"v = {name = 'n', big = -9223372036854775808}",
       "invalid value: integer `-9223372036854775808`, expected u64", nullptr},
      {"v = {name = 'n', big = 2.0}", "invalid type: floating point `2.0`, expected u64", nullptr},
      {"v = {name = 'n', size = -1}", "invalid value: integer `-1`, expected usize", nullptr},
      {"v = {name = 'n', size = '1'}", "invalid type: string \"1\", expected usize", nullptr},
      {"v = {name = 'n', color = 'Red'}",
       "unknown variant `Red`, expected one of `red`, `green`, `blue`", nullptr},
      {"v = {name = 'n', side = 'up'}", "unknown variant `up`, expected `left` or `right`",
       nullptr},
      {"v = {name = 'n', side = ''}", "unknown variant ``, expected `left` or `right`", nullptr},
      // Enumerations of the wrong shape.
      {"v = {name = 'n', side = {}}", "wanted exactly 1 element, found 0 elements", nullptr},
      {"v = {name = 'n', side = {left = {}, right = {}}}",
       "wanted exactly 1 element, more than 1 element", nullptr},
      {"v = {name = 'n', side = {up = {}}}", "unknown variant `up`, expected `left` or `right`",
       nullptr},
      {"v = {name = 'n', side = {left = {a = 1}}}", "expected empty table", nullptr},
      {"v = {name = 'n', side = {left = [1]}}", "expected empty array", nullptr},
      {"v = {name = 'n', side = {left = 1}}", "expected table, found integer", nullptr},
      {"v = {name = 'n', side = 0}", "wanted string or table",
       "invalid type: unit variant, expected string only"},
      {"v = {name = 'n', side = true}", "wanted string or table",
       "invalid type: unit variant, expected string only"},
      {"v = {name = 'n', side = ['left']}", "wanted string or table",
       "invalid type: unit variant, expected string only"},
      // Array form.
      {"v = []", "invalid length 0, expected struct Probe with 9 elements", nullptr},
      {"v = [{name = 'n'}]", "invalid type: map, expected a string", nullptr},
      {"v = {name = 'n', inners = {x = []}}",
       "invalid length 0, expected struct Inner with 1 element", nullptr},
      {"v = ['n', 'red', 1, [], false, 2, {}, 'left', 3, 'extra']", "ok",
       "invalid length 10, expected fewer elements in array"},
      {"v = ['n', 'red', 1, [], false, 2, {}, 'up', 3, 'extra']",
       "unknown variant `up`, expected `left` or `right`", nullptr},
      // A bad value wins over a missing required key.
      {"v = {count = -1}", "invalid value: integer `-1`, expected u32", nullptr},
      // The text reader reports the first bad value in document order, the
      // tree reader the first in key order.
      {"v = {tags = 5, count = 'x'}", "invalid type: integer `5`, expected a sequence",
       "invalid type: string \"x\", expected u32"},
      {"v.side = 'up'\nv.inners.z = {}\nv.inners.a = 1",
       "unknown variant `up`, expected `left` or `right`",
       "invalid type: integer `1`, expected struct Inner"},
  };
  for (const MessageCase& c : cases) {
    // SCOPED_TRACE adds the document to any failure, so a failing row can be found among the many.
    SCOPED_TRACE(c.doc);
    // Each row runs through both readers on the same parsed table; only the Source argument
    // differs.
    EXPECT_EQ(message_of(read_at<Probe>(c.doc, Source::kText)), c.text_message);
    EXPECT_EQ(message_of(read_at<Probe>(c.doc, Source::kTree)),
              c.tree_message ? c.tree_message : c.text_message);
  }
}

TEST(TableLayer, EnumerationTableFormReadsAsItsValue) {
  for (Source s : kBoth) {
    // The table form works with an empty table or an empty array as the variant's value; a
    // non-empty one fails with "expected empty table" or "expected empty array".
    auto a = read_at<Probe>("v = {name = 'n', side = {right = {}}, color = {green = []}}", s);
    ASSERT_TRUE(a.ok()) << a.error().message;
    EXPECT_EQ(a.value().side, probe::Side::kRight);
    EXPECT_EQ(a.value().color, Color::kGreen);
  }
}

TEST(TableLayer, ShortArrayFormGivesLaterKeysTheirPresenceRule) {
  for (Source s : kBoth) {
    // Only the first two positions are given, so count, big, side and size stay absent and tags,
    // flag and inners take their defaults, just as if the keys were missing from a table.
    auto r = read_at<Probe>("v = ['n', 'blue']", s);
    ASSERT_TRUE(r.ok()) << r.error().message;
    Probe want;
    want.name = "n";
    want.color = Color::kBlue;
    EXPECT_EQ(r.value(), want);
  }
}

TEST(TableLayer, ErrorCarriesKeyPathAndTextPosition) {
  const char* doc =
      "[v]\n"
      "name = 'n'\n"
      "[v.inners.\"a b\"]\n"
      "label = 7\n";
  auto text = read_at<Probe>(doc, Source::kText);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message, "invalid type: integer `7`, expected a string");
  // A key segment that contains a space is written quoted in the path, with the quotes escaped
  // when debug_text renders it.
  EXPECT_EQ(text.error().key, "inners.\"a b\".label");
  EXPECT_EQ(text.error().line, 4u);
  EXPECT_EQ(text.error().column, 9u);
  EXPECT_EQ(text.error().debug_text(),
            "TomlError { message: \"invalid type: integer `7`, expected a string\", key: "
            "\"inners.\\\"a b\\\".label\", line: 4, column: 9 }");

  auto tree = read_at<Probe>(doc, Source::kTree);
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error().key, "inners.\"a b\".label");
  // The tree reader knows no text position, so line is 0, and debug_text would leave out the line
  // and column.
  EXPECT_EQ(tree.error().line, 0u);

  // tags[2] is a bad element, and it is reported instead of the missing required name, because a
  // bad value wins over a missing key.
  auto missing = read_at<Probe>("v = {tags = ['a', 'b', 3]}", Source::kText);
  ASSERT_FALSE(missing.ok());
  // Array elements are shown in the key path by index in brackets.
  EXPECT_EQ(missing.error().key, "tags[2]");
}

TEST(TableLayer, TextReaderTakesKeysInOrderOfFirstAppearance) {
  // The later header reopens a table first made by a dotted header: its
  // place is where `v` first appeared.
  const char* doc =
      "[v.inners.q]\n"
      "label = 1\n"
      "[v]\n"
      "count = -1\n";
  // The text reader meets inners first, since v was first made by the [v.inners.q] header, so it
  // reports the bad label. The tree reader goes in key order, where count comes before inners.
  EXPECT_EQ(message_of(read_at<Probe>(doc, Source::kText)),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(message_of(read_at<Probe>(doc, Source::kTree)),
            "invalid value: integer `-1`, expected u32");

  // A table a later header makes implicitly takes its place from that header,
  // after the keys written before it.
  const char* later =
      "[v]\n"
      "side = 'up'\n"
      "[v.inners.q]\n"
      "label = 1\n";
  // Here side was written before the header that made inners implicitly, so side's bad variant
  // comes first by text; the tree reader still takes inners before side.
  EXPECT_EQ(message_of(read_at<Probe>(later, Source::kText)),
            "unknown variant `up`, expected `left` or `right`");
  EXPECT_EQ(message_of(read_at<Probe>(later, Source::kTree)),
            "invalid type: integer `1`, expected a string");
}

TEST(TableLayer, MapsAreHeldAndWrittenInByteOrder) {
  // The map keys are given in mixed order and include one non-ASCII key, spelled in the source as
  // a universal character name.
  auto r = read_at<Probe>(
      "v = {name = 'n', inners = {FOO = {label = ''}, BAR = {label = ''}, "
      "ABC = {label = ''}, abc = {label = ''}, \"\u00e9\" = {label = ''}, z = {label = ''}}}",
      Source::kText);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> names;
  // std::map iterates in key order, which std::string compares byte by byte as unsigned char.
  for (const auto& [k, v] : r.value().inners) names.push_back(k);
  // Bytes compare unsigned: the two-byte e-acute (0xC3 0xA9) sorts after z.
  const std::vector<std::string> want{"ABC", "BAR", "FOO", "abc", "z", "\u00e9"};
  EXPECT_EQ(names, want);
  auto w = serialize(r.value());
  ASSERT_TRUE(w.ok());
  // The written inner table keeps the same byte order as the map that was read.
  EXPECT_EQ(keys_of(*w.value()["inners"].as_table()), want);
}

}  // namespace
}  // namespace qor::manifest
