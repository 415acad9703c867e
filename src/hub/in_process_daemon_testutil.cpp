#include "hub/in_process_daemon_testutil.h"

#include <stdexcept>

namespace qor::testutil {

InProcessDaemon::InProcessDaemon(const std::filesystem::path& home) {
  auto bound = hub::HubServer::bind_home(home);
  // Thrown, not just reported: a test without its daemon has nothing to test.
  if (!bound.ok()) throw std::runtime_error("in-process daemon: " + bound.error().text());
  server_ = std::move(bound).value();
  server_->start();
}

}  // namespace qor::testutil
