/*
 * Tests that a single JsonRecord declaration both writes and reads a record: the written value is
 * compared as compact text, then read back and compared with the original. Sample covers each kind
 * of key: required, required with its own reader and writer, optional, and defaulted. Item and Bag
 * check the generic from_json and to_json pair, which reaches a declaration through the record's
 * static json_record member, and check lists of records.
 */
#include "common/json_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace qor {
namespace {

enum class Mode { kRead, kWrite };

struct Sample {
  uint32_t id = 0;
  Mode mode = Mode::kRead;
  std::optional<std::string> note;
  Json extra = 5;  // kept when the key is missing

  bool operator==(const Sample&) const = default;
};

Result<Mode, std::string> mode_from_json(const Json& v) {
  auto text = json_string(v);
  if (!text) return err(std::move(text).error());
  // Any text other than "w", including an empty one, reads as kRead; the round trips below use
  // only "r" and "w".
  return *text == "w" ? Mode::kWrite : Mode::kRead;
}
Json mode_to_json(Mode m) { return m == Mode::kWrite ? "w" : "r"; }

const JsonRecord<Sample>& sample_record() {
  // The order of the keys fixes both the order of keys in the written object and the order of
  // elements in the array form, so [4,"r"] reads id and then mode.
  static const JsonRecord<Sample> record{
      "struct Sample",
      {json_required_key("id", &Sample::id, json_u32),
       json_required_key("mode", &Sample::mode, mode_from_json, mode_to_json),
       json_optional_key("note", &Sample::note, json_string),
       json_defaulted_key("extra", &Sample::extra, json_value)}};
  return record;
}

TEST(JsonRecord, OneDeclarationWritesAndReadsBack) {
  // Case one has no note, so the optional key is left out of the text. Case two holds an empty
  // note and a null extra; both are written, because an optional key writes any held value and a
  // defaulted key always writes, even null.
  const struct {
    Sample record;
    const char* text;
  } cases[] = {
      {Sample{1, Mode::kRead, std::nullopt, 5}, R"({"id":1,"mode":"r","extra":5})"},
      {Sample{2, Mode::kWrite, "", nullptr}, R"({"id":2,"mode":"w","note":"","extra":null})"},
  };
  for (const auto& c : cases) {
    const Json written = sample_record().write(c.record);
    EXPECT_EQ(dump_json(written), c.text);
    auto back = sample_record().read(written);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.record) << c.text;
  }
}

// The rules are read_json_record's; these check what the declaration hands it.
TEST(JsonRecord, ReadsByTheSharedRules) {
  auto read = [](const char* text) { return sample_record().read(Json::parse(text)); };
  // The unknown "other" is skipped, the null note reads as nothing, and the missing extra keeps
  // its default of 5.
  auto loose = read(R"({"note":null,"other":[1],"mode":"w","id":3})");
  ASSERT_TRUE(loose.ok()) << loose.error();
  EXPECT_EQ(*loose, (Sample{3, Mode::kWrite, std::nullopt, 5}));
  // The array form may stop once the required fields are given: two of the four elements, with
  // note and extra keeping their defaults.
  EXPECT_EQ(read(R"([4,"r"])").value(), (Sample{4, Mode::kRead, std::nullopt, 5}));
  EXPECT_EQ(read(R"({"id":3})").error(), "missing field `mode`");
  // One element is too few, because mode is required and comes second.
  EXPECT_EQ(read(R"([4])").error(), "invalid length 1, expected struct Sample with 4 elements");
  EXPECT_EQ(read("true").error(), "invalid type: boolean `true`, expected struct Sample");
}

struct Item {
  uint32_t id = 0;
  bool operator==(const Item&) const = default;
  static const JsonRecord<Item>& json_record() {
    static const JsonRecord<Item> record{"struct Item",
                                         {json_required_key("id", &Item::id, json_u32)}};
    return record;
  }
};

// Bag's key reads and writes through json_record_list, so each element goes through Item's own
// declaration.
struct Bag {
  std::vector<Item> items;
  bool operator==(const Bag&) const = default;
  static const JsonRecord<Bag>& json_record() {
    static const JsonRecord<Bag> record{
        "struct Bag",
        {json_defaulted_key("items", &Bag::items, json_record_list<Item>,
                            json_record_list_json<Item>)}};
    return record;
  }
};

// The generic pair goes through the record's own declaration, lists included.
TEST(JsonRecord, GenericPairAndRecordLists) {
  const Bag bag{{Item{1}, Item{2}}};
  EXPECT_EQ(dump_json(to_json(bag)), R"({"items":[{"id":1},{"id":2}]})");
  EXPECT_EQ(from_json<Bag>(to_json(bag)).value(), bag);
  // An element may itself be in array form: [[3]] reads as one Item with id 3.
  EXPECT_EQ(from_json<Bag>(Json::parse(R"({"items":[[3]]})")).value(), (Bag{{Item{3}}}));
  // An empty object leaves the defaulted items as an empty list.
  EXPECT_EQ(from_json<Bag>(Json::object()).value(), Bag{});
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {R"({"items":[{"id":1},{"id":"x"}]})", "invalid type: string \"x\", expected u32"},
      {R"({"items":[{}]})", "missing field `id`"},
      {R"({"items":{}})", "invalid type: map, expected a sequence"},
      {R"({"items":null})", "invalid type: null, expected a sequence"},
  };
  // An element's error comes up unchanged, with no index or list context added to the text.
  for (const auto& c : refused) {
    EXPECT_EQ(from_json<Bag>(Json::parse(c.text)).error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace qor
