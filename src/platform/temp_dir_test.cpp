/*
 * Checks that two folders differ and start empty, and that a folder goes with its nested content
 * only when its last owner is destroyed, not when the moved-from one is.
 */
#include "platform/temp_dir.h"

#include <fstream>

#include <gtest/gtest.h>

namespace qor::platform {
namespace {

TEST(TempDir, IsFreshAndGoesWithAllItsContent) {
  std::filesystem::path kept;
  {
    auto a = TempDir::create("qor-tempdir-test-");
    auto b = TempDir::create("qor-tempdir-test-");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->path(), b->path());
    EXPECT_TRUE(std::filesystem::is_empty(a->path()));
    std::filesystem::create_directories(a->path() / "x" / "y");
    std::ofstream(a->path() / "x" / "y" / "f") << "data";
    kept = a->path();
    TempDir moved = std::move(a.value());  // the moved-from one deletes nothing
    EXPECT_TRUE(std::filesystem::exists(kept / "x" / "y" / "f"));
  }
  // Both a and moved are gone here; moved held the path, so its destruction took the whole tree.
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace qor::platform
