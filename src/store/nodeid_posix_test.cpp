// Node key tests that rest on POSIX file modes, users and killed processes.
// (Wine, where the Windows build is tested, does not enforce file ACLs.)
#include "store/nodeid.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/files.h"
#include "testutil/proc.h"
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

// A creator killed at any moment leaves no key or one whole key with one
// name: never a part of a key, a temporary copy, or a second link to it.
TEST(NodeKey, CreatorKilledAtAnyMomentLeavesNoCopyAndNoSecondLink) {
  testutil::TempDir d;
  const fs::path file = d.path() / "identity" / "node.key";
  auto entries = [&] {  // none when the kill came before the folder
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(file.parent_path(), ec)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  };
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (int kill = 0; kill < 300; ++kill) {
    ASSERT_TRUE(testutil::kill_at_random_moment(
        [&] {
          (void)::unlink(file.c_str());
          (void)load_or_create_at(file);
        },
        rng, std::chrono::microseconds(3000)));
    const std::vector<std::string> left = entries();
    ASSERT_TRUE(left.empty() || left == std::vector<std::string>{"node.key"})
        << "kill " << kill << " (seed " << seed << ") left " << left.size() << " files";
    if (!left.empty()) {
      ASSERT_EQ(fs::hard_link_count(file), 1u) << "kill " << kill << " (seed " << seed << ")";
      ASSERT_EQ(testutil::read_file(file).size(), 64u)
          << "kill " << kill << " (seed " << seed << ")";
    }
    ASSERT_TRUE(load_or_create_at(file).ok());
    ASSERT_EQ(entries(), std::vector<std::string>{"node.key"});
    ASSERT_EQ(fs::hard_link_count(file), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0777, 0600u);
  }
}

}  // namespace
}  // namespace qor::nodeid
