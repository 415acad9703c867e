/*
 * Tests kill_waker against real child processes and a pid file in a temporary directory, and
 * send_tunnel_clear against a local listener whose thread records every byte sent. The kill test
 * is skipped wherever no_tree_kill gives a reason.
 */
#include "link/tunnelhub.h"

#include <gtest/gtest.h>

#include <thread>

#include "link/break_link_testutil.h"
#include "platform/process.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"
#include "testutil/wine.h"
#include "wire/raw_wire_testutil.h"

namespace qor::tunnelhub {
namespace {

namespace fs = std::filesystem;

TEST(KillWaker, WithoutAFileNothingHappens) {
  testutil::TempDir dir;
  kill_waker(dir.path());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(KillWaker, EndsALiveWakerAndAlwaysDeletesTheFile) {
  if (auto why = testutil::no_tree_kill()) GTEST_SKIP() << *why;
  testutil::TempDir dir;
  const fs::path file = dir.path() / "waker.pid";
  // A live process that has to survive each malformed or foreign pid text below.
  testutil::Sleeper bystander;

  testutil::Sleeper waker;
  // The pid is padded with a leading space and a trailing CRLF, and it must still name the waker.
  testutil::write_file(file, " " + std::to_string(waker.pid()) + "\r\n");
  kill_waker(dir.path());
  EXPECT_TRUE(waker.ends());
  EXPECT_FALSE(fs::exists(file));

  // Text that names no process of ours, or a waker already gone.
  std::vector<std::string> texts = {"abc", "0", "-1", "1", "4294967295", "2147483648", "12abc"};
  texts.push_back(std::to_string(platform::current_pid()));
  texts.push_back(std::to_string(waker.pid()));
  // Each text has to leave the file deleted and the bystander running.
  for (const std::string& text : texts) {
    testutil::write_file(file, text);
    kill_waker(dir.path());
    EXPECT_FALSE(fs::exists(file)) << text;
    EXPECT_TRUE(bystander.alive()) << text;
  }
}

TEST(SendTunnelClear, OneFrameAfterTheHello) {
  const std::string name = testutil::unique_socket_name("tunnel");
  auto listener = platform::bind_local(name);
  ASSERT_TRUE(listener.ok());
  std::string got;
  // The hub accepts one connection and reads until the sender closes, so after join the whole
  // output of send_tunnel_clear is in got.
  std::thread hub([&] {
    auto conn = listener->accept();
    ASSERT_TRUE(conn.ok());
    got = testutil::read_to_end(*conn);
  });
  IoResult<void> sent = send_tunnel_clear(name, "ferrin", "mock-shell-0");
  hub.join();
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  const std::string hello =
      R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":1,"role":"brain"}})";
  const std::string request = R"({"protocol_version":1,"kind":"tunnel_clear",)"
                              R"("payload":{"owner":"ferrin","shell_id":"mock-shell-0"}})";
  // The expected bytes are the hello frame that connect sends followed by the request frame, each
  // wrapped by testutil::framed.
  EXPECT_EQ(got, testutil::framed(hello) + testutil::framed(request));
}

TEST(SendTunnelClear, NoHubIsTheConnectError) {
  IoResult<void> sent = send_tunnel_clear(testutil::unique_socket_name("no-tunnel"), "ferrin", "s");
  ASSERT_FALSE(sent.ok());
  // Dialing a name nobody bound gives kNotFound, returned as send_tunnel_clear's own error.
  EXPECT_EQ(sent.error().kind, IoKind::kNotFound);
}

}  // namespace
}  // namespace qor::tunnelhub
