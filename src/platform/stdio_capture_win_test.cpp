#include "platform/stdio_capture.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::platform {
namespace {

void raw_write(int fd, const std::string& s) {
  ASSERT_EQ(::_write(fd, s.data(), static_cast<unsigned>(s.size())), static_cast<int>(s.size()));
}

void handle_write(DWORD which, const std::string& s) {
  DWORD n = 0;
  ASSERT_TRUE(
      ::WriteFile(::GetStdHandle(which), s.data(), static_cast<DWORD>(s.size()), &n, nullptr));
}

TEST(StdioCaptureWin, KeepsWhatEveryWriterPrints) {
  auto started = StdioCapture::start();
  ASSERT_TRUE(started.ok()) << started.error().message;
  auto& cap = *started.value();

  raw_write(kStdoutFd, "raw-out\n");
  raw_write(kStderrFd, "raw-err\n");
  handle_write(STD_ERROR_HANDLE, "handle-err\n");
  std::thread([] { raw_write(kStderrFd, "other-thread\n"); }).join();
  std::printf("buffered-printf");  // no newline: sits in stdio's buffer
  std::cerr << "iostream-err\n";
  ASSERT_EQ(std::system("echo from-child"), 0);
  cap.stop();

  const std::string all = cap.text(0, cap.mark());
  for (const char* piece : {"raw-out\n", "raw-err\n", "handle-err\n", "other-thread\n",
                            "buffered-printf", "iostream-err\n", "from-child"}) {
    EXPECT_NE(all.find(piece), std::string::npos) << piece << " missing from: " << all;
  }
}

TEST(StdioCaptureWin, MarkCountsEverythingWrittenBeforeIt) {
  auto started = StdioCapture::start();
  ASSERT_TRUE(started.ok()) << started.error().message;
  auto& cap = *started.value();

  raw_write(kStdoutFd, "first;");
  const size_t a = cap.mark();
  // Larger than the pipe holds at once: the drain thread must keep pace.
  const std::string big(200000, 'x');
  std::thread([&] { raw_write(kStderrFd, big); }).join();
  raw_write(kStdoutFd, ";last");
  const size_t b = cap.mark();
  cap.stop();

  EXPECT_EQ(cap.text(0, a), "first;");
  EXPECT_EQ(cap.text(a, b), big + ";last");
  EXPECT_EQ(cap.text(b, b + 10), "");
}

TEST(StdioCaptureWin, StopRestoresTheOutputAndTheHandleKeepsReachingIt) {
  testutil::TempDir dir;
  const auto file = dir.path() / "terminal";
  const int fd = ::_wopen(file.c_str(), _O_CREAT | _O_WRONLY | _O_BINARY, 0600);
  ASSERT_GE(fd, 0);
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
  EXPECT_EQ(testutil::read_file(file), "report line\nafter;handle after");
}

}  // namespace
}  // namespace qor::platform
