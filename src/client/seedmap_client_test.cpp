#include "client/seedmap_client.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testutil/socket.h"
#include "testutil/temp_dir.h"
#include "wire/codec.h"
#include "wire/endpoint.h"
#include "wire/transport.h"

namespace qor::seedmap {
namespace {

// A fake service that answers every request with one fixed envelope kind,
// or closes after the hello when `kind` is empty.
std::string start_fake(const std::string& name, const std::string& kind) {
  auto listener = transport::bind(name);
  EXPECT_TRUE(listener.ok());
  std::thread([l = std::move(listener).value(), kind]() mutable {
    for (;;) {
      auto s = l.accept();
      if (!s) return;
      if (!transport::read_hello(*s, frame::Role::Brain)) continue;
      if (kind.empty()) continue;
      if (!codec::read_envelope(*s)) continue;
      (void)codec::write_envelope(*s, frame::Envelope::make(kind, nullptr));
      (void)codec::read_envelope(*s);  // until the client closes
    }
  }).detach();
  return name;
}

// An answer of another kind is named by the socket it came on, as every
// other failure of a call is.
TEST(SeedMapClient, PingWantsPong) {
  const std::string name = start_fake(testutil::unique_socket_name("fake"), "pang");
  auto r = ping(name);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoKind::kInvalidData);
  EXPECT_EQ(r.error().message, "expected pong");
  EXPECT_EQ(ping(testutil::unique_socket_name("none")).error().kind, IoKind::kNotFound);
}

TEST(SeedMapClient, DaemonIsUpOnlyWhenASeedMapAnswers) {
  {
    testutil::TempDir home;
    EXPECT_FALSE(daemon_is_up(home.path()));  // nothing listens
    start_fake(transport::seed_socket_name(home.path()), "");
    EXPECT_FALSE(daemon_is_up(home.path()));  // the listener refuses the hello
  }
  {
    testutil::TempDir home;
    start_fake(transport::seed_socket_name(home.path()), "pong");
    EXPECT_TRUE(daemon_is_up(home.path()));
  }
}

}  // namespace
}  // namespace qor::seedmap
