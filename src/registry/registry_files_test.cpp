/*
 * Tests read_text_file and copy_dir_recursive in a temporary folder. read_text_file must return
 * text unchanged and refuse a missing file, bytes that are not UTF-8, and a folder. A tree copy
 * must work over an earlier copy without deleting files already at the destination. Symbolic links
 * are followed only while they stay inside the source, and a missing source fails.
 */
#include "registry/registry_files.h"

#include <gtest/gtest.h>

#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::registry {
namespace {
namespace fs = std::filesystem;
using testutil::read_file;
using testutil::snapshot;
using testutil::TempDir;
using testutil::write_file;

TEST(ReadTextFile, ReadsBytesAndRefusesWhatIsNotText) {
  TempDir dir;
  // A CRLF pair and a two-byte UTF-8 sequence must come back byte for byte; nothing is converted.
  write_file(dir.path() / "ok.txt", "a\r\nb\xC3\xA9");
  auto ok = read_text_file(dir.path() / "ok.txt", kRecordMaxBytes);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "a\r\nb\xC3\xA9");

  auto missing = read_text_file(dir.path() / "nope", kRecordMaxBytes);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, IoKind::kNotFound);

  write_file(dir.path() / "bad.txt", "a\xFF");
  auto bad = read_text_file(dir.path() / "bad.txt", kRecordMaxBytes);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, IoKind::kInvalidData);

  // The folder exists, so only kNotFound is ruled out for its refusal.
  auto folder = read_text_file(dir.path(), kRecordMaxBytes);
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().kind, IoKind::kNotFound);
}

TEST(CopyDir, CopiesTreeOverAnEarlierCopyAndKeepsOldFiles) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  const fs::path dst = dir.path() / "reg" / "a" / "strings";
  write_file(src / "one.txt", "1");
  write_file(src / "sub" / "two.txt", "2");
  fs::create_directories(src / "empty");
  // These files are already at the destination: one.txt must be replaced by the source's version,
  // and kept.txt must survive because the copy deletes nothing.
  write_file(dst / "one.txt", "old");
  write_file(dst / "kept.txt", "kept");

  ASSERT_TRUE(copy_dir_recursive(src, dst).ok());
  // snapshot lists the tree by relative path; the empty source folder appears as a folder, so
  // empty folders are copied too.
  EXPECT_EQ(snapshot(dst), (std::map<std::string, std::string>{
                               {"empty", "<dir>"},
                               {"kept.txt", "kept"},
                               {"one.txt", "1"},
                               {"sub", "<dir>"},
                               {"sub/two.txt", "2"},
                           }));
}

TEST(CopyDir, FollowsLinksOnlyInsideTheFolder) {
  // Skips on platforms where symbolic links cannot be created.
  if (auto why = testutil::no_symlinks()) GTEST_SKIP() << *why;
  TempDir dir;
  const fs::path src = dir.path() / "src";
  write_file(src / "real.txt", "real");
  // A relative link to a sibling inside src is copied as a regular file holding the target's
  // bytes, not as a link.
  fs::create_symlink("real.txt", src / "alias.txt");
  ASSERT_TRUE(copy_dir_recursive(src, dir.path() / "copy1").ok());
  EXPECT_EQ(read_file(dir.path() / "copy1" / "alias.txt"), "real");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "copy1" / "alias.txt"));

  write_file(dir.path() / "secret.txt", "secret");
  // An absolute link to a file outside src fails the copy with kInvalidData, and no file is
  // written under the link's name.
  fs::create_symlink(dir.path() / "secret.txt", src / "leak.txt");
  auto r = copy_dir_recursive(src, dir.path() / "copy2");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoKind::kInvalidData);
  EXPECT_FALSE(fs::exists(dir.path() / "copy2" / "leak.txt"));

  // The same through a link in a sub folder, and through a dangling link.
  fs::remove(src / "leak.txt");
  write_file(src / "sub" / "x.txt", "x");
  // From src/sub, ../../secret.txt reaches dir/secret.txt, which is outside src, so the check
  // after canonicalising also catches a link nested below the root.
  fs::create_symlink("../../secret.txt", src / "sub" / "up.txt");
  r = copy_dir_recursive(src, dir.path() / "copy3");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists(dir.path() / "copy3" / "sub" / "up.txt"));
  fs::remove(src / "sub" / "up.txt");
  // A link whose target does not exist cannot be canonicalised, so it fails the copy as well.
  fs::create_symlink("gone.txt", src / "dangling.txt");
  EXPECT_FALSE(copy_dir_recursive(src, dir.path() / "copy4").ok());
}

TEST(CopyDir, MissingSourceFails) {
  TempDir dir;
  auto r = copy_dir_recursive(dir.path() / "nope", dir.path() / "out");
  ASSERT_FALSE(r.ok());
  // Canonicalising the missing source fails first, and its errno maps to kNotFound.
  EXPECT_EQ(r.error().kind, IoKind::kNotFound);
}

}  // namespace
}  // namespace qor::registry
