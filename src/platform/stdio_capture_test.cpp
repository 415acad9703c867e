// What a capture keeps, on every platform. The platform's own tests
// (descriptors and standard handles restored, children's writers, the
// report handle) sit in stdio_capture_posix_test.cpp and
// stdio_capture_win_test.cpp.
#include "platform/stdio_capture.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/stdio_capture_testutil.h"

namespace qor::platform {
namespace {

// One write straight to the descriptor, past every library buffer.
void raw_write(int fd, const std::string& s) {
#ifdef _WIN32
  ASSERT_EQ(::_write(fd, s.data(), static_cast<unsigned>(s.size())), static_cast<int>(s.size()));
#else
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
#endif
}

TEST_F(CaptureTest, KeepsWhatEveryWriterPrints) {
  raw_write(kStdoutFd, "raw-out\n");
  raw_write(kStderrFd, "raw-err\n");
  std::thread([] { raw_write(kStderrFd, "other-thread\n"); }).join();
  std::printf("buffered-printf");  // no newline: sits in stdio's buffer
  std::cerr << "iostream-err\n";
  ASSERT_EQ(std::system("echo from-child"), 0);

  const std::string all = stop_and_take();
  for (const char* piece : {"raw-out\n", "raw-err\n", "other-thread\n", "buffered-printf",
                            "iostream-err\n", "from-child"}) {
    EXPECT_NE(all.find(piece), std::string::npos) << piece << " missing from: " << all;
  }
}

TEST_F(CaptureTest, MarkCountsEverythingWrittenBeforeIt) {
  StdioCapture& cap = capture();
  raw_write(kStdoutFd, "first;");
  const size_t a = cap.mark();
  // Larger than a pipe holds at once: the drain thread must keep pace.
  const std::string big(200000, 'x');
  std::thread([&] { raw_write(kStderrFd, big); }).join();
  raw_write(kStdoutFd, ";last");
  const size_t b = cap.mark();
  cap.stop();

  EXPECT_EQ(cap.text(0, a), "first;");
  EXPECT_EQ(cap.text(a, b), big + ";last");
  EXPECT_EQ(cap.text(b, b + 10), "");
}

}  // namespace
}  // namespace qor::platform
