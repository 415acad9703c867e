#include "hub/hub_server.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "testutil/socket.h"
#include "wire/transport.h"

namespace qor::hub {
namespace {

struct Names {
  std::string drive = testutil::unique_socket_name("drive");
  std::string seed = testutil::unique_socket_name("seed");
};

std::unique_ptr<HubServer> started(const Names& n) {
  auto bound = HubServer::bind(n.drive, n.seed);
  EXPECT_TRUE(bound.ok()) << bound.error().text();
  if (!bound.ok()) return nullptr;
  std::unique_ptr<HubServer> server = std::move(bound).value();
  server->start();
  return server;
}

// Both names can be bound again: nobody holds them any more.
void expect_free(const Names& n) {
  EXPECT_TRUE(transport::bind(n.drive).ok()) << "drive socket still held";
  EXPECT_TRUE(transport::bind(n.seed).ok()) << "seed socket still held";
}

TEST(HubServer, ServesBothSocketsUntilStoppedFromAnotherThread) {
  const Names n;
  auto server = started(n);
  ASSERT_TRUE(server);
  ASSERT_TRUE(drivehub::send_drive_write(n.drive, "ferrin", "mock-shell-0", "tok", "x=0.9").ok());
  EXPECT_EQ(server->hub()->take("ferrin", "mock-shell-0", "tok"), "x=0.9");
  EXPECT_TRUE(seedmap::ping(n.seed).ok());

  std::thread([&] { server->stop(); }).join();
  EXPECT_TRUE(server->wait().ok());
  server->stop();  // again, after the end: nothing happens
  expect_free(n);
}

TEST(HubServer, ASeedStopRequestStopsTheWholeServer) {
  const Names n;
  auto server = started(n);
  ASSERT_TRUE(server);
  ASSERT_TRUE(seedmap::send_stop(n.seed).ok());
  EXPECT_TRUE(server->wait().ok());
  expect_free(n);
}

TEST(HubServer, GoingOutOfScopeStopsAndFreesTheSockets) {
  const Names n;
  ASSERT_TRUE(started(n));
  expect_free(n);
  // Bound but never started: the names are freed too, and wait() has
  // nothing to wait for.
  {
    auto bound = HubServer::bind(n.drive, n.seed);
    ASSERT_TRUE(bound.ok());
    EXPECT_TRUE(bound.value()->wait().ok());
  }
  expect_free(n);
}

TEST(HubServer, ABindFailureNamesTheSocketAndHoldsNeither) {
  for (const Socket taken : {Socket::kDrive, Socket::kSeed}) {
    const Names n;
    SCOPED_TRACE(std::string(socket_label(taken)));
    {
      auto held = transport::bind(taken == Socket::kDrive ? n.drive : n.seed);
      ASSERT_TRUE(held.ok());
      auto bound = HubServer::bind(n.drive, n.seed);
      ASSERT_FALSE(bound.ok());
      EXPECT_EQ(bound.error().socket, taken);
      EXPECT_EQ(bound.error().error.kind, IoKind::kAddrInUse);
      EXPECT_FALSE(bound.error().error.message.empty());
      EXPECT_EQ(bound.error().text(), "cannot serve the " + std::string(socket_label(taken)) +
                                          " socket: " + bound.error().error.message);
    }
    expect_free(n);
  }
}

}  // namespace
}  // namespace qor::hub
