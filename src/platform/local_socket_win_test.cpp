#include "platform/local_socket.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/acl_win_testutil.h"
#include "platform/win32.h"
#include "testutil/socket.h"

namespace qor::platform {
namespace {

using testutil::read_n;
using testutil::read_to_end;

std::string test_name() { return testutil::unique_socket_name("platform-win"); }

std::wstring pipe_path(const std::string& name) { return L"\\\\.\\pipe\\" + win32::wide(name); }

TEST(LocalSocketWin, PipeOpensToTheCurrentUserAndTheSystemOnly) {
  const std::string name = test_name();
  auto l = bind_local(name);
  ASSERT_TRUE(l.ok()) << l.error().message;
  win32::Handle client(::CreateFileW(pipe_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(client.valid()) << win32::error_text(::GetLastError());
  const testacl::Acl acl = testacl::of_handle(client.get());
  EXPECT_TRUE(acl.is_protected);
  EXPECT_EQ(testacl::who(acl), testacl::owner_and_system());
  for (const testacl::Entry& e : acl.entries) {
    EXPECT_EQ(e.type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(e.mask & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
  }
}

TEST(LocalSocketWin, NamesWithABackslashAreRefused) {
  auto l = bind_local("qor\\sub");
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().kind, IoKind::kInvalidData);
  EXPECT_EQ(connect_local("qor\\sub").error().kind, IoKind::kInvalidData);
}

// The listener keeps one instance waiting; clients that find it taken wait
// for the next one instead of failing.
TEST(LocalSocketWin, ManyClientsAtOnceAreAllServed) {
  const std::string name = test_name();
  auto l = bind_local(name);
  ASSERT_TRUE(l.ok());
  constexpr int kClients = 16;
  std::thread server([&] {
    for (int i = 0; i < kClients; ++i) {
      auto s = l->accept();
      ASSERT_TRUE(s.ok()) << s.error().message;
      const std::string got = read_n(*s, 2);
      ASSERT_TRUE(s->write_all(got.data(), got.size()).ok());
    }
  });
  std::atomic<int> echoed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      auto c = connect_local(name);
      ASSERT_TRUE(c.ok()) << c.error().message;
      const std::string msg = std::to_string(10 + i);
      ASSERT_TRUE(c->write_all(msg.data(), msg.size()).ok());
      if (read_n(*c, 2) == msg) echoed.fetch_add(1);
    });
  }
  for (std::thread& t : clients) t.join();
  server.join();
  EXPECT_EQ(echoed.load(), kClients);
}

// A pipe's name lives while any of its instances is open: a connection that
// outlives its listener keeps it. A client then finds no free instance and
// gives up at its connect bound.
TEST(LocalSocketWin, ANameWhoseListenerWentTimesOutThoughAConnectionStays) {
  const std::string name = test_name();
  auto l = bind_local(name);
  ASSERT_TRUE(l.ok());
  auto early = connect_local(name);
  ASSERT_TRUE(early.ok());
  auto served = l->accept();
  ASSERT_TRUE(served.ok());
  *l = LocalListener();
  auto late = connect_local(name, std::chrono::milliseconds(300));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, IoKind::kTimedOut) << late.error().message;
  EXPECT_NE(late.error().message.find(name), std::string::npos) << late.error().message;
  // The connection itself still works.
  ASSERT_TRUE(early->write_all("x", 1).ok());
  EXPECT_EQ(read_n(*served, 1), "x");
}

// A pipe has no half close: shutting down the write side ends the whole
// connection. The peer reads what was written, then end of stream; a clone
// blocked in a read returns end of stream.
TEST(LocalSocketWin, ShutdownWriteEndsTheConnection) {
  auto pair = local_stream_pair();
  ASSERT_TRUE(pair.ok()) << pair.error().message;
  auto& [a, b] = pair.value();
  auto reader = a.try_clone();
  ASSERT_TRUE(reader.ok());
  std::string read_by_clone = "unset";
  std::thread blocked([&] { read_by_clone = read_to_end(*reader); });
  ASSERT_TRUE(a.write_all("last", 4).ok());
  a.shutdown_write();
  blocked.join();
  EXPECT_EQ(read_by_clone, "");
  EXPECT_EQ(read_to_end(b), "last");
  EXPECT_FALSE(a.write_all("x", 1).ok());
  EXPECT_FALSE(b.write_all("x", 1).ok());
}

// A writer whose peer never reads waits a bounded time at its close.
TEST(LocalSocketWin, CloseOfAnUnreadStreamDoesNotHang) {
  auto pair = local_stream_pair();
  ASSERT_TRUE(pair.ok());
  auto& [a, b] = pair.value();
  ASSERT_TRUE(a.write_all("unread", 6).ok());
  a = LocalStream();  // returns after the close wait
  EXPECT_EQ(read_to_end(b), "unread");
}

}  // namespace
}  // namespace qor::platform
