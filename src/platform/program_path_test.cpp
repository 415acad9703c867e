/*
 * Checks find_program on both platforms. A path comes back unchanged even when no such file
 * exists, and a shell name is found through PATH with its real file name ("cmd" gives "cmd.exe"
 * through PATHEXT). An unknown or empty word gives nothing.
 */
#include "platform/program_path.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace qor::platform {
namespace {

TEST(FindProgram, PathsAsGivenAndNamesThroughPath) {
#ifdef _WIN32
  const char* as_path = "C:\\no\\such\\prog.exe";
  const char* present = "cmd";
  const char* file = "cmd.exe";
#else
  const char* as_path = "/no/such/prog";
  const char* present = "sh";
  const char* file = "sh";
#endif
  EXPECT_EQ(find_program(as_path), as_path);
  const std::optional<std::string> found = find_program(present);
  ASSERT_TRUE(found);
  EXPECT_EQ(std::filesystem::path(*found).filename(), file);
  EXPECT_EQ(find_program("qor-no-such-program"), std::nullopt);
  EXPECT_EQ(find_program(""), std::nullopt);
}

}  // namespace
}  // namespace qor::platform
