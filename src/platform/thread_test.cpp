/*
 * Names a fresh thread, so the test's own thread keeps its name, and expects the short name back
 * whole and the 42-byte one cut to its first 15 bytes, "drive_channel_s".
 */
#include "platform/thread.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace qor::platform {
namespace {

TEST(ThreadName, IsReadBackCutToTheLimit) {
  std::string short_name, long_name;
  std::thread([&] {
    set_current_thread_name("seed");
    short_name = current_thread_name();
    set_current_thread_name("drive_channel_slot_through_the_real_socket");
    long_name = current_thread_name();
  }).join();
  EXPECT_EQ(short_name, "seed");
  EXPECT_EQ(long_name,
            std::string("drive_channel_slot_through_the_real_socket").substr(0, kThreadNameMax));
}

}  // namespace
}  // namespace qor::platform
