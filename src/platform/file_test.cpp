#include "platform/file.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

// Only a regular file is read, and only up to the cap: whatever else stands
// under the name is refused before a byte is read, so nothing waits on it.
TEST(ReadFile, ReadsARegularFileUpToItsCapAndRefusesAnythingElse) {
  testutil::TempDir d;
  const fs::path exact = d.path() / "exact";
  testutil::write_file(exact, "12345");
  EXPECT_EQ(read_file(exact, 5).value(), "12345");
  const fs::path empty = d.path() / "empty";
  testutil::write_file(empty, "");
  EXPECT_EQ(read_file(empty, 0).value(), "");

  const fs::path over = d.path() / "over";
  testutil::write_file(over, "123456");
  const fs::path huge = d.path() / "huge";
  testutil::write_file(huge, "");
  fs::resize_file(huge, uintmax_t{1} << 30);
  const fs::path folder = d.path() / "folder";
  fs::create_directory(folder);
  struct Case {
    fs::path path;
    std::string says;
  };
  std::vector<Case> cases = {
      {over, ": larger than 5 bytes"},
      {huge, ": larger than 5 bytes"},
      {folder, ": not a regular file but a folder"},
  };
#ifndef _WIN32
  const fs::path fifo = d.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, ": not a regular file but a FIFO"});
  const fs::path zero = d.path() / "zero";
  fs::create_symlink("/dev/zero", zero);
  cases.push_back({zero, ": not a regular file but a character device"});
#endif
#ifdef __linux__
  // A regular file whose size says 0 but which holds more: only the read
  // loop can hold it to the cap. (/proc is Linux's; Windows has no such file.)
  cases.push_back({"/proc/self/status", ": larger than 5 bytes"});
#endif
  for (const Case& c : cases) {
    IoResult<std::string> r = read_file(c.path, 5);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().kind, IoKind::kInvalidData) << r.error().message;
    EXPECT_EQ(r.error().message.rfind("read " + c.path.string() + c.says, 0), 0u)
        << r.error().message;
  }

  IoResult<std::string> missing = read_file(d.path() / "missing", 5);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, IoKind::kNotFound);
  EXPECT_NE(missing.error().message.find((d.path() / "missing").string()), std::string::npos);
}

}  // namespace
}  // namespace qor::platform
