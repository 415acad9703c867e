/*
 * Tests the string-pointer rules through their three entry points. The resolver is tested on text
 * alone, against lists of refused and allowed pointers. The one-entry shape test runs on parsed
 * TOML. The recursive walk runs over real files in a temporary folder, with symbolic links where
 * the platform allows them. Refusal messages are compared as whole strings, so any change to the
 * wording in the code must also be made in refusal().
 */
#include "registry/registry_pointers.h"

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::registry {
namespace {
namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::write_file;

// Rebuilds the exact refusal text for pointer p, so each expectation compares the whole message
// rather than a prefix.
std::string refusal(const std::string& p) {
  return "pointer '" + p +
         "' must be a relative path inside the strings/ dir (no absolute paths, no `..` "
         "traversal)";
}

// Parses the TOML text and walks the resulting table against `strings`, returning the first
// failure message or nullopt.
std::optional<std::string> check(const std::string& toml_text, const fs::path& strings) {
  return check_string_pointers(toml::parse(toml_text), strings);
}

TEST(StringPointer, RefusesPathsThatLeaveTheFolder) {
  // A colon is refused only as a letter-colon drive prefix at the start: "a:b" is refused, but
  // "1:x" (digit first) and "x/C:y" (not at the start) are allowed. The NUL case passes an
  // explicit length of 4, because a literal alone would stop at the NUL.
  const std::string refused[] = {
      "",
      "..",
      "../x",
      "a/../b",
      "a\\..\\b",
      "a/..",
      "/etc/passwd",
      "\\x",
      "\\\\srv\\share\\x",
      "C:x",
      "c:/x",
      "Z:\\x",
      "a:b",
      std::string("a\0/b", 4),
  };
  for (const auto& p : refused) {
    auto r = resolve_string_pointer("strings", p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), refusal(p));
  }
  // Only a whole ".." component is refused, so "a..b" and "..." pass; "." components are also
  // allowed.
  const std::string allowed[] = {"a.txt", "./a.txt", "sub/./x", "a..b", "...", "1:x", "x/C:y"};
  for (const auto& p : allowed) {
    auto r = resolve_string_pointer("strings", p);
    ASSERT_TRUE(r.ok()) << p;
    // Resolution is a plain join with no normalising, so "./a.txt" gives strings/./a.txt.
    EXPECT_EQ(*r, fs::path("strings") / p);
  }
}

// Only `a` qualifies: `b` has a second key, `c` holds a number, `d` is not a table, and `e` has no
// entry.
TEST(StringPointer, OnlyASingleFileStringEntryIsAPointer) {
  auto t = toml::parse(R"(
    a = { file = "x" }
    b = { file = "x", lang = "en" }
    c = { file = 5 }
    d = "x"
    e = {}
  )");
  EXPECT_EQ(as_string_pointer(*t.get("a")), "x");
  for (const char* k : {"b", "c", "d", "e"}) EXPECT_FALSE(as_string_pointer(*t.get(k))) << k;
}

// Builds a real strings folder so the existence checks have files to find.
TEST(StringPointer, WalkTestsTablesInKeyOrderButNotArrays) {
  TempDir dir;
  const fs::path strings = dir.path() / "strings";
  write_file(strings / "hello.txt", "hi");
  write_file(strings / "sub" / "deep.txt", "deep");

  // "sub" is a folder yet passes, so the existence test accepts any existing entry, not only
  // regular files.
  EXPECT_EQ(check(R"(
      greeting = { file = "hello.txt" }
      folder = { file = "sub" }
      [nested.inner]
      x = { file = "./sub/deep.txt" }
    )",
                  strings),
            std::nullopt);

  // Two bad pointers: the key that sorts first is reported, whatever the file order.
  EXPECT_EQ(check(R"(
      b = { file = "../b" }
      a = { file = "../a" }
    )",
                  strings),
            refusal("../a"));

  // Two tables deep is tested; inside an array is not.
  EXPECT_EQ(check(R"(
      list = [ { file = "../in-array" } ]
      [one.two]
      p = { file = "missing.txt" }
    )",
                  strings),
            "pointer 'missing.txt' names a file that does not exist at " +
                path_text(strings / "missing.txt"));

  // The table handed over is never a pointer itself, and a table with a second
  // key is walked like any other.
  EXPECT_EQ(check(R"(file = "../not-looked-at")", strings), std::nullopt);
  // [mixed] has two keys, so its own `file` string is never tested; the pointer inside its `inner`
  // table is.
  EXPECT_EQ(check(R"(
      [mixed]
      file = "../passed-over"
      lang = "en"
      inner = { file = "/abs" }
    )",
                  strings),
            refusal("/abs"));
}

// Skipped, with the reason given, when the platform cannot make symbolic links.
TEST(StringPointer, LinkOutOfTheStringsFolderIsRefused) {
  if (auto why = testutil::no_symlinks()) GTEST_SKIP() << *why;
  TempDir dir;
  const fs::path strings = dir.path() / "src" / "strings";
  write_file(dir.path() / "secret.txt", "secret");
  write_file(dir.path() / "outside" / "key.txt", "key");
  write_file(strings / "real.txt", "real");
  // An absolute link to a file outside the folder; the pointer text is fine, but the followed
  // target escapes.
  fs::create_symlink(dir.path() / "secret.txt", strings / "file-link");
  // A directory link leads the pointer dir-link/key.txt out, even though its last component is a
  // plain file.
  fs::create_directory_symlink(dir.path() / "outside", strings / "dir-link");
  // A relative link target is read from the link's own folder, so it stays inside and passes.
  fs::create_symlink("real.txt", strings / "inner-link");
  // A link to nothing is reported as a missing file, not as a refusal, because there is no target
  // to compare.
  fs::create_symlink(dir.path() / "nowhere", strings / "dangling");

  EXPECT_EQ(check(R"(p = { file = "file-link" })", strings), refusal("file-link"));
  EXPECT_EQ(check(R"(p = { file = "dir-link/key.txt" })", strings), refusal("dir-link/key.txt"));
  EXPECT_EQ(check(R"(p = { file = "inner-link" })", strings), std::nullopt);
  EXPECT_EQ(
      check(R"(p = { file = "dangling" })", strings),
      "pointer 'dangling' names a file that does not exist at " + path_text(strings / "dangling"));

  // A strings folder that is itself a link is followed.
  fs::create_directory_symlink(strings, dir.path() / "strings-link");
  // Containment is judged after both the strings folder and the pointer are followed, so a linked
  // strings folder still accepts real.txt and refuses file-link.
  EXPECT_EQ(check(R"(p = { file = "real.txt" })", dir.path() / "strings-link"), std::nullopt);
  EXPECT_EQ(check(R"(p = { file = "file-link" })", dir.path() / "strings-link"),
            refusal("file-link"));
}

}  // namespace
}  // namespace qor::registry
