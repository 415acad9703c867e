#include "platform/file.h"

#include <system_error>

#include <gtest/gtest.h>

#include "platform/acl_win_testutil.h"
#include "platform/os_error.h"
#include "platform/win32.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"
#include "testutil/wine.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileWin, OwnerOnlyFilesAndFoldersOpenToTheOwnerAndTheSystem) {
  testutil::TempDir d;
  const fs::path secret = d.path() / "node.key";
  ASSERT_TRUE(write_file(secret, "k", FileAccess::kOwnerOnly).ok());
  const fs::path folder = d.path() / "identity";
  ASSERT_TRUE(create_dirs(folder, FileAccess::kOwnerOnly).ok());
  for (const fs::path& p : {secret, folder}) {
    const testacl::Acl acl = testacl::of_path(p.native());
    EXPECT_EQ(testacl::who(acl), testacl::owner_and_system()) << p;
    // Wine keeps no control flags with a file's access list.
    if (!testutil::under_wine()) {
      EXPECT_TRUE(acl.is_protected) << p;
    }
  }
}

TEST(FileWin, OwnerOnlyFolderPassesItsEntriesOnToItsContent) {
  if (testutil::under_wine())
    GTEST_SKIP() << "Wine does not pass a folder's entries on to new files";
  testutil::TempDir d;
  const fs::path folder = d.path() / "identity";
  ASSERT_TRUE(create_dirs(folder, FileAccess::kOwnerOnly).ok());
  ASSERT_TRUE(write_file(folder / "inside", "x").ok());
  EXPECT_EQ(testacl::who(testacl::of_path((folder / "inside").native())),
            testacl::owner_and_system());
}

// What the atomic replacement retries on: a target that another handle holds
// open without sharing deletion.
TEST(FileWin, RenameOverAFileHeldOpenFailsWithAnInUseCode) {
  testutil::TempDir d;
  const fs::path target = d.path() / "info.json";
  const fs::path tmp = d.path() / "info.json.tmp";
  testutil::write_file(target, "old");
  testutil::write_file(tmp, "new");
  {
    win32::Handle held(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    auto r = rename_file(tmp, target);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_file_in_use(r.error().code)) << r.error().message;
  }
  ASSERT_TRUE(rename_file(tmp, target).ok());
  EXPECT_EQ(testutil::read_file(target), "new");
}

TEST(FileWin, ErrorsKeepTheirWindowsCodeAndKind) {
  testutil::TempDir d;
  auto missing = read_file(d.path() / "nope", 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, IoKind::kNotFound);
  EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);

  testutil::write_file(d.path() / "a", "a");
  testutil::write_file(d.path() / "b", "b");
  auto linked = link_file(d.path() / "a", d.path() / "b");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().kind, IoKind::kAlreadyExists);
  EXPECT_EQ(testutil::read_file(d.path() / "b"), "b");

  auto over_file = create_dirs(d.path() / "a" / "sub");
  EXPECT_FALSE(over_file.ok());
}

// Wine reports a name that Windows refuses as missing (ENOENT); Windows
// itself gives these codes, or the C runtime's EINVAL for them, which is
// also what it gives for any code it does not know: an EINVAL for a path
// that can be looked at is a failure of its own, not a name.
TEST(FileWin, ANameThatWindowsRefusesIsImpossibleAndNoOtherFailureIs) {
  testutil::TempDir d;
  const std::filesystem::path folder = d.path();
  for (const int code :
       {ERROR_INVALID_NAME, ERROR_BAD_PATHNAME, ERROR_FILENAME_EXCED_RANGE, ERROR_DIRECTORY}) {
    EXPECT_TRUE(is_impossible_name(folder, std::error_code(code, std::system_category()))) << code;
  }
  EXPECT_TRUE(is_impossible_name(folder, std::make_error_code(std::errc::filename_too_long)));
  for (const int code : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_INVALID_PARAMETER}) {
    EXPECT_FALSE(is_impossible_name(folder, std::error_code(code, std::system_category()))) << code;
  }
  EXPECT_FALSE(is_impossible_name(folder, std::make_error_code(std::errc::permission_denied)));
  EXPECT_FALSE(is_impossible_name(folder, std::make_error_code(std::errc::invalid_argument)))
      << "an EINVAL for a folder that is there counted as a name no file can have";
}

}  // namespace
}  // namespace qor::platform
