// The fixture of the capture tests: a capture started before each test (a
// capture that cannot start fails the test) and stopped by the test or at
// its end.
#ifndef QOR_PLATFORM_STDIO_CAPTURE_TESTUTIL_H_
#define QOR_PLATFORM_STDIO_CAPTURE_TESTUTIL_H_

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/stdio_capture.h"

namespace qor::platform {

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = StdioCapture::start();
    ASSERT_TRUE(started.ok()) << started.error().message;
    capture_ = std::move(started.value());
  }

  StdioCapture& capture() { return *capture_; }

  // Stops the capture and returns all it kept.
  std::string stop_and_take() {
    capture_->stop();
    return capture_->text(0, capture_->mark());
  }

 private:
  std::unique_ptr<StdioCapture> capture_;
};

}  // namespace qor::platform

#endif  // QOR_PLATFORM_STDIO_CAPTURE_TESTUTIL_H_
