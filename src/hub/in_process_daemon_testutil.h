// The daemon's two services, the drive hub and the seed map, served inside
// the test's own process on the socket names of a home folder (a temporary
// one of the test's own), through the same hub server as
// `qor daemon run`. A bind failure fails the test; the services stop, and
// their sockets are freed, when the object goes. Not shared between threads.
#ifndef QOR_HUB_IN_PROCESS_DAEMON_TESTUTIL_H_
#define QOR_HUB_IN_PROCESS_DAEMON_TESTUTIL_H_

#include <filesystem>
#include <memory>

#include "hub/drivehub.h"
#include "hub/hub_server.h"
#include "hub/seedmap.h"

namespace qor::testutil {

class InProcessDaemon {
 public:
  explicit InProcessDaemon(const std::filesystem::path& home);
  InProcessDaemon(const InProcessDaemon&) = delete;
  InProcessDaemon& operator=(const InProcessDaemon&) = delete;

  // The tables served, to look at or fill directly.
  drivehub::DriveHub& hub() { return *server_->hub(); }
  seedmap::SeedMap& seeds() { return *server_->seeds(); }

 private:
  std::unique_ptr<hub::HubServer> server_;
};

}  // namespace qor::testutil

#endif  // QOR_HUB_IN_PROCESS_DAEMON_TESTUTIL_H_
