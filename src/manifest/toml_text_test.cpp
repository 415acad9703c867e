// Documents that must be refused as parse errors, never crash or read wrong.
#include "manifest/toml_text.h"

#include <string>

#include <gtest/gtest.h>

#include "manifest/validation.h"

namespace qor::manifest {
namespace {

const std::string kShellAdapter =
    "[adapter]\nname = 'x'\nkind = 'shell'\nversion = '1'\nmin_qor_core_version = '0'\n"
    "[shell]\nspawn = 's'\n";

// `s` repeated `n` times; an `n` of 0 gives an empty string.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A dotted key of `parts` bare parts, so dotted(3) is "a.a.a"; `parts` must be at least 1.
std::string dotted(size_t parts) { return "a" + repeat(".a", parts - 1); }

// Scan refusals, toml++ syntax errors and value errors of every kind must all come back as
// Kind::kParse.
TEST(ManifestParse, BadDocumentsAreParseErrors) {
  // In the 250-level case the scan's depths run 2, 130, 131, 259, 260, 388 and 389, and it refuses
  // at 517 > kMaxDepth. The header case runs 220, 221, 222, 322 … and stops at 526. The
  // 300-bracket case stays at 301, which the scan allows, so it fails later in parsing.
  const std::string cases[] = {
      kShellAdapter + "close_timeout_ms = 9223372036854775808\n",
      kShellAdapter + "close_timeout_ms = 0b" + repeat("1", 64) + "\n",
      kShellAdapter + "close_timeout_ms = -1\n", kShellAdapter + "close_timeout_ms = 1.0\n",
      kShellAdapter + "max_instances_per_owner = 2.0\n",
      kShellAdapter + "max_instances_per_owner = 4294967296\n",
      kShellAdapter + "max_instances_per_owner = inf\n",
      kShellAdapter + "close_timeout_ms = 1\nclose_timeout_ms = 2\n",
      kShellAdapter + "[shell]\npersistent = true\n",
      kShellAdapter + "wake_command = \"\xff\xfe\"\n",
      kShellAdapter + "wake_command = \"\xed\xa0\x80\"\n",        // an encoded surrogate
      kShellAdapter + std::string("pre_close = \"a\0b\"\n", 18),  // a NUL inside a string
      kShellAdapter + "x = " + repeat("[", 300) + repeat("]", 300) + "\n",
      kShellAdapter + "x = " + repeat("{a = ", 300) + "1" + repeat("}", 300) + "\n",
      kShellAdapter + dotted(10000) + " = 1\n", kShellAdapter + "[" + dotted(10000) + "]\n",
      kShellAdapter + "[[" + dotted(10000) + "]]\n",
      kShellAdapter + "x = {" + dotted(100000) + " = 1}\n",
      kShellAdapter + repeat("\"q\".", 5000) + "z = 1\n",
      // Parts below the limit each, nested deep enough in inline tables to
      // build tens of thousands of tables.
      kShellAdapter + "k = {" + repeat(dotted(128) + " = {", 250) + "x = 1" + repeat("}", 251) +
          "\n",
      kShellAdapter + "[" + dotted(120) + "]\n" + repeat(dotted(100) + " = [{", 4) + "x = 1" +
          repeat("}]", 4) + "\n",
      "not toml at all", "",
      // Characters outside ASCII where the parser looks for white space.
      "\xc3\xa9",                             // U+00E9
      kShellAdapter + "x = 1 \xc3\xa9\n",     // U+00E9 after a value
      "\xe3\x80\x81 = 1\n",                   // U+3001
      "\xef\xb9\xbf",                         // U+FE7F
      kShellAdapter + "x =\xef\xbb\x80 1\n",  // U+FEC0
  };
  for (const std::string& doc : cases) {
    // The trace is cut to 200 bytes because some documents run past 100000 bytes.
    SCOPED_TRACE(doc.substr(0, 200));
    auto r = parse_manifest(doc);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ManifestError::Kind::kParse) << r.error().debug_text();
  }
}

TEST(ManifestParse, ReportsWhereTheTextWentWrong) {
  auto r = parse_manifest(kShellAdapter + "close_timeout_ms = 9223372036854775808\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().parse_error().line, 8u);
  EXPECT_NE(r.error().parse_error().message.find("9223372036854775808"), std::string::npos);

  // dotted(129) is one part over kMaxKeyParts, and the line comes from the scan's own byte count.
  auto deep = parse_toml_text("x = 1\n" + dotted(129) + " = 1\n");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "dotted key or table header of more than 128 parts");
  EXPECT_EQ(deep.error().line, 2u);
}

// At exactly the limits, and with dots inside strings, comments, floats and date-times, the scan
// must stay silent and toml++ must accept the text.
TEST(ManifestParse, KeysUpToTheLimitAndDotsOutsideKeysAreAccepted) {
  const std::string ok[] = {
      dotted(128) + " = 1\n",
      "[" + dotted(128) + "]\n",
      "[[" + dotted(127) + "]]\n",
      "a . b .\t\"c.d\" . 'e' = 1\n",
      "x = \"" + repeat("a.", 10000) + "\"\n",
      "x = '''" + repeat("a.\n'.", 1000) + "'''\n",
      "x = \"\"\"" + repeat("\\\".", 1000) + "\"\"\"\n",
      "# " + repeat("a.", 10000) + "\nx = 1\n",
      "x = [" + repeat("1.5, ", 1000) + "]\n",
      "x = 1979-05-27T07:32:00.999999Z\n",
      "x = " + repeat("[", 200) + repeat("]", 200) + "\n",
  };
  for (const std::string& doc : ok) {
    SCOPED_TRACE(doc.substr(0, 200));
    auto r = parse_toml_text(doc);
    EXPECT_TRUE(r.ok()) << r.error().debug_text();
  }
  // One part over the limit is refused for both a key and a header.
  EXPECT_FALSE(parse_toml_text(dotted(129) + " = 1\n").ok());
  EXPECT_FALSE(parse_toml_text("[" + dotted(129) + "]\n").ok());
}

}  // namespace
}  // namespace qor::manifest
