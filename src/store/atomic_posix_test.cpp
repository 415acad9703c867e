// Atomic replacement tests that kill a writer part way (fork and SIGKILL).
#include "store/atomic.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/files.h"
#include "testutil/proc.h"
#include "testutil/temp_dir.h"

namespace qor::atomic {
namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A writer killed at any moment leaves the target whole, in one version or
// the other, and nothing that outlives the next write.
TEST(AtomicWrite, WriterKilledAtAnyMomentLeavesTheTargetWholeAndNothingThatLasts) {
  TempDir d;
  const fs::path target = d.path() / "link.token";
  const std::string versions[] = {std::string(8192, 'a'), std::string(8192, 'b')};
  const std::string ours(8192, 'o');
  ASSERT_TRUE(atomic_write(target, ours, platform::FileAccess::kOwnerOnly).ok());
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (int kill = 0; kill < 300; ++kill) {
    int n = 0;
    ASSERT_TRUE(testutil::kill_at_random_moment(
        [&] { (void)atomic_write(target, versions[n++ % 2], platform::FileAccess::kOwnerOnly); },
        rng, std::chrono::microseconds(3000)));
    const std::string left = read_file(target);
    ASSERT_TRUE(left == versions[0] || left == versions[1] || left == ours)
        << "kill " << kill << " (seed " << seed << ") left " << left.size() << " bytes";
    ASSERT_TRUE(atomic_write(target, ours, platform::FileAccess::kOwnerOnly).ok());
    ASSERT_EQ(names_in(d.path()), std::vector<std::string>{"link.token"})
        << "kill " << kill << " (seed " << seed << ")";
  }
  EXPECT_EQ(read_file(target), ours);
}

}  // namespace
}  // namespace qor::atomic
