#include "protocol/drivehub_records.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "wire/codec.h"
#include "wire/frame.h"

namespace qor::drivehub {
namespace {

using frame::Envelope;

TEST(DriveHubRecords, ReadByTheSharedRules) {
  EXPECT_TRUE(from_json<DriveWriteReq>(
                  Json::parse(R"({"frame":"f","token":"t","shell_id":"s","owner":"o","extra":1})"))
                  .ok());
  auto array = from_json<DriveTakeReq>(Json::parse(R"(["o","s","t"])"));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->token, "t");
  EXPECT_EQ(from_json<DriveTakeReq>(Json::parse(R"({"owner":"o","shell_id":"s"})")).error(),
            "missing field `token`");
  EXPECT_EQ(from_json<DriveClearReq>(Json::parse(R"(["o"])")).error(),
            "invalid length 1, expected struct DriveClearReq with 2 elements");
  EXPECT_FALSE(
      from_json<DriveWriteReq>(Json::parse(R"({"owner":1,"shell_id":"s","token":"t","frame":"f"})"))
          .ok());
  EXPECT_EQ(to_json(DriveResult{}).dump(), "{}");
}

// What a client sends and the hub answers, key by key in field order.
TEST(DriveHubRecords, WrittenInFieldOrder) {
  const struct {
    Json written;
    const char* text;
  } cases[] = {
      {to_json(DriveWriteReq{"o", "s", "t", "f"}),
       R"({"owner":"o","shell_id":"s","token":"t","frame":"f"})"},
      {to_json(DriveTakeReq{"o", "s", "t"}), R"({"owner":"o","shell_id":"s","token":"t"})"},
      {to_json(DriveClearReq{"o", "s"}), R"({"owner":"o","shell_id":"s"})"},
      {to_json(DriveResult{"f"}), R"({"frame":"f"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written.dump(), c.text);
}

// The reply a take sends is written without building JSON: it must be the
// bytes of the generic envelope for any frame text, and fail as it does.
TEST(DriveHubRecords, DriveResultFrameIsTheEnvelopeOfItsRecord) {
  const std::optional<std::string> frames[] = {std::nullopt,
                                               "",
                                               "x=0.9",
                                               "quote \" backslash \\ slash /",
                                               "\r<EVENT type=\"drive\">\n\t\x01\x1f\x7f</EVENT>",
                                               "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                                               std::string(70000, 'f'),
                                               "invalid UTF-8 \xff"};
  for (const auto& f : frames) {
    auto generic = codec::encode_frame(Envelope::make("drive_result", to_json(DriveResult{f})));
    auto fixed = drive_result_frame(f);
    const std::string what = f ? *f : "no frame";
    ASSERT_EQ(fixed.ok(), generic.ok()) << what;
    if (generic.ok()) {
      EXPECT_EQ(fixed.value(), generic.value()) << what;
      // The size the hub counts for the answer before building it.
      if (f) {
        EXPECT_EQ(drive_result_bytes(*f), generic->size()) << what;
      }
    } else {
      EXPECT_EQ(fixed.error().kind, generic.error().kind) << what;
      EXPECT_EQ(fixed.error().message, generic.error().message) << what;
    }
  }
}

}  // namespace
}  // namespace qor::drivehub
