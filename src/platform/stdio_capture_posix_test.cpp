/*
 * POSIX tests of the capture. They compare descriptors by device and inode to check that stop()
 * restores them. They check that a child's standard error is kept and that stop() returns while a
 * background child still holds the pipe. They also check that an OutputHandle duplicated before
 * start() still reaches the original file.
 */
#include "platform/stdio_capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/stdio_capture_testutil.h"

namespace qor::platform {
namespace {

// Identifies the open file behind a descriptor; two descriptors on the same file compare equal
// even when their numbers differ.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

FileId id_of(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return {st.st_dev, st.st_ino};
}

void raw_write(int fd, const std::string& s) {
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

TEST(StdioCapturePosix, StopRestoresTheDescriptors) {
  const FileId out_before = id_of(kStdoutFd);
  const FileId err_before = id_of(kStderrFd);
  auto started = StdioCapture::start();
  ASSERT_TRUE(started.ok()) << started.error().message;
  // While the capture is active, descriptor 1 is the pipe, a different file.
  EXPECT_FALSE(id_of(kStdoutFd) == out_before);
  started.value()->stop();
  EXPECT_TRUE(id_of(kStdoutFd) == out_before);
  EXPECT_TRUE(id_of(kStderrFd) == err_before);
}

TEST_F(CaptureTest, KeepsAChildsStandardError) {
  ASSERT_EQ(std::system("echo from-child; echo child-err >&2"), 0);
  EXPECT_EQ(stop_and_take(), "from-child\nchild-err\n");
}

TEST_F(CaptureTest, StopDoesNotWaitForAChildThatStillHoldsThePipe) {
  // The background child keeps descriptor 1 open past stop(); its late write
  // fails on the closed pipe and it ends.
  ASSERT_EQ(std::system("(sleep 1; echo late) &"), 0);
  raw_write(kStdoutFd, "early");
  // Only "early" is expected: the child's "late" comes after stop() has closed the read end.
  EXPECT_EQ(stop_and_take(), "early");
}

TEST(OutputHandle, ReachesTheOriginalDestinationWhileCaptured) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const int saved = ::dup(kStdoutFd);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(::fileno(f), kStdoutFd), kStdoutFd);  // "the terminal" is the file
  // Duplicated before the capture starts, so the handle refers to the temporary file rather than
  // the pipe.
  auto handle = OutputHandle::duplicate(kStdoutFd);
  {
    auto started = StdioCapture::start();
    ASSERT_TRUE(started.ok());
    ASSERT_TRUE(handle.ok());
    raw_write(kStdoutFd, "captured");
    ASSERT_TRUE(handle->write_all("report line\n").ok());
    started.value()->stop();
    EXPECT_EQ(started.value()->text(0, 100), "captured");
  }
  ::dup2(saved, kStdoutFd);
  ::close(saved);
  std::string in_file(64, '\0');
  // pread from offset 0 reads the file from its start, whatever position the writes left; at most
  // 64 bytes are compared.
  const ssize_t n = ::pread(::fileno(f), in_file.data(), in_file.size(), 0);
  ASSERT_GE(n, 0);
  in_file.resize(static_cast<size_t>(n));
  EXPECT_EQ(in_file, "report line\n");
  std::fclose(f);
}

}  // namespace
}  // namespace qor::platform
