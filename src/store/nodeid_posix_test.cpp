// Node key tests that rest on POSIX file modes and users. (Wine, where the
// Windows build is tested, does not enforce file ACLs.)
#include "store/nodeid.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::nodeid {
namespace {

namespace fs = std::filesystem;

TEST(NodeKey, UnreadableFileIsIoAndNotReplaced) {
  const std::string hex = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";
  testutil::TempDir d;
  const fs::path file = d.path() / "node.key";
  testutil::write_file(file, hex);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root reads anything: test as an ordinary user.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto key = load_or_create_at(file);
    ::_exit(!key.ok() && key.error().kind == NodeIdError::Kind::kIo ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(testutil::read_file(file), hex);
}

}  // namespace
}  // namespace qor::nodeid
