/*
 * Windows tests. They check that writes through the standard handles are captured. They also check
 * that after stop() both the descriptor and the standard handle lead back to the original file,
 * and that an OutputHandle made before start() writes past the capture.
 */
#include "platform/stdio_capture.h"

#include <fcntl.h>
#include <io.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/stdio_capture_testutil.h"
#include "platform/win32.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::platform {
namespace {

void raw_write(int fd, const std::string& s) {
  ASSERT_EQ(::_write(fd, s.data(), static_cast<unsigned>(s.size())), static_cast<int>(s.size()));
}

// Writes through the process's standard handle instead of a descriptor; the capture covers this
// path by calling SetStdHandle.
void handle_write(DWORD which, const std::string& s) {
  DWORD n = 0;
  ASSERT_TRUE(
      ::WriteFile(::GetStdHandle(which), s.data(), static_cast<DWORD>(s.size()), &n, nullptr));
}

TEST_F(CaptureTest, KeepsWhatTheStandardHandlesGet) {
  handle_write(STD_OUTPUT_HANDLE, "handle-out\n");
  handle_write(STD_ERROR_HANDLE, "handle-err\n");
  EXPECT_EQ(stop_and_take(), "handle-out\nhandle-err\n");
}

TEST(StdioCaptureWin, StopRestoresTheOutputAndTheHandleKeepsReachingIt) {
  testutil::TempDir dir;
  const auto file = dir.path() / "terminal";
  const int fd = ::_wopen(file.c_str(), _O_CREAT | _O_WRONLY | _O_BINARY, 0600);
  ASSERT_GE(fd, 0);
  // Standard output, both the descriptor and the handle, is moved to a file for the test and put
  // back afterwards.
  const int saved = ::_dup(kStdoutFd);
  ::_dup2(fd, kStdoutFd);  // "the terminal" is the file
  ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(kStdoutFd)));
  ::_close(fd);
  {
    auto handle = OutputHandle::duplicate(kStdoutFd);
    ASSERT_TRUE(handle.ok());
    auto started = StdioCapture::start();
    ASSERT_TRUE(started.ok());
    raw_write(kStdoutFd, "captured");
    ASSERT_TRUE(handle->write_all("report line\n").ok());
    started.value()->stop();
    EXPECT_EQ(started.value()->text(0, 100), "captured");
    raw_write(kStdoutFd, "after;");
    handle_write(STD_OUTPUT_HANDLE, "handle after");
  }
  ::_dup2(saved, kStdoutFd);
  ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(kStdoutFd)));
  ::_close(saved);
  // The file holds the report line and both writes made after stop(), but not "captured", which
  // went to the pipe.
  EXPECT_EQ(testutil::read_file(file), "report line\nafter;handle after");
}

}  // namespace
}  // namespace qor::platform
