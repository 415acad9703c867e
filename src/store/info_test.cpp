/*
 * Checks info.json's exact bytes: the five required values alone, every optional present, a text
 * pid, and the two failure paths of write_info. Each expected string is compared in full, so both
 * key order and number formatting are pinned.
 */
#include "store/info.h"

#include <gtest/gtest.h>

#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::info {
namespace {

namespace fs = std::filesystem;

TEST(OwlRecord, WritesTheFiveRequiredValues) {
  testutil::TempDir d;
  ASSERT_TRUE(
      write_info(d.path(), InfoJson("ferrin", "2024-05-01T10:00:00Z", 4242, "sess", "awake")).ok());
  EXPECT_EQ(
      testutil::read_file(d.path() / "info.json"),
      R"({"id":"ferrin","started":"2024-05-01T10:00:00Z","pid":4242,"session_id":"sess","state":"awake"})");
}

TEST(OwlRecord, WritesPresentOptionalsInTableOrderAnd64BitValuesExactly) {
  // The optionals are assigned in reverse field order to show that the output follows the fields,
  // not the order of assignment.
  InfoJson r("i", "t", 1, "s", "x");
  r.input_backpressure = true;
  r.controllable = false;
  r.psyche_host_error = PsycheHostError{"no \"host\"", "ts", 4294967295u};
  r.adapter = "mock";
  r.home_subnet = "";
  r.resources = "r";
  // The largest uint64 value, which a signed 64-bit writer could not print.
  r.auto_suspend_after_ms = 18446744073709551615ull;
  r.dormant_since_ms = 0;
  r.rest_state = "rest";
  r.viewer_count = 0;
  r.driven_by = "d";
  // 2^53 + 1 rounds to 2^53 as a double, so the exact digits in the output show the integer never
  // passes through floating point.
  r.last_active_ms = 9007199254740993ull;  // not representable as a double
  r.status = "é";
  r.cwd = "";
  r.parent_pid = 4294967295u;
  auto text = to_text(r);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\"id\":\"i\",\"started\":\"t\",\"pid\":1,\"session_id\":\"s\",\"state\":\"x\","
            "\"parent_pid\":4294967295,\"cwd\":\"\",\"status\":\"é\","
            "\"last_active_ms\":9007199254740993,\"driven_by\":\"d\",\"viewer_count\":0,"
            "\"rest_state\":\"rest\",\"dormant_since_ms\":0,"
            "\"auto_suspend_after_ms\":18446744073709551615,\"resources\":\"r\","
            "\"home_subnet\":\"\",\"adapter\":\"mock\","
            "\"psyche_host_error\":{\"reason\":\"no "
            "\\\"host\\\"\",\"ts\":\"ts\",\"attempts\":4294967295},"
            "\"controllable\":false,\"input_backpressure\":true}");
}

TEST(OwlRecord, TextPidAndFailures) {
  InfoJson r("i", "t", 1, "s", "x");
  r.pid = std::string("4242");
  auto text = to_text(r);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"id":"i","started":"t","pid":"4242","session_id":"s","state":"x"})");

  testutil::TempDir d;
  // The folder does not exist, so the write fails with kNotFound and does not create it.
  auto missing = write_info(d.path() / "nope", r);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, IoKind::kNotFound);
  EXPECT_FALSE(fs::exists(d.path() / "nope"));

  // Byte 0xff never occurs in valid UTF-8, so to_text fails before any write and the folder stays
  // empty.
  r.cwd = "bad\xff";
  auto bad = write_info(d.path(), r);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, IoKind::kInvalidData);
  EXPECT_TRUE(fs::is_empty(d.path()));
}

}  // namespace
}  // namespace qor::info
