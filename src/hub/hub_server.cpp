#include "hub/hub_server.h"

#include <exception>
#include <system_error>
#include <utility>

#include "common/fatal.h"
#include "hub/drivehub_service.h"
#include "hub/seedmap_service.h"
#include "platform/memory.h"
#include "wire/endpoint.h"
#include "wire/service.h"
#include "wire/transport.h"

namespace qor::hub {

std::string_view socket_label(Socket socket) { return socket == Socket::kDrive ? "drive" : "seed"; }

std::string BindError::text() const {
  return "cannot serve the " + std::string(socket_label(socket)) + " socket: " + error.message;
}

Result<std::unique_ptr<HubServer>, BindError> HubServer::bind(std::string drive_name,
                                                              std::string seed_name) {
  IoResult<platform::LocalListener> drive = transport::bind(drive_name);
  if (!drive) return err(BindError{Socket::kDrive, std::move(drive).error()});
  IoResult<platform::LocalListener> seed = transport::bind(seed_name);
  if (!seed) return err(BindError{Socket::kSeed, std::move(seed).error()});
  return std::unique_ptr<HubServer>(new HubServer(std::move(drive_name), std::move(seed_name),
                                                  std::move(drive).value(),
                                                  std::move(seed).value()));
}

Result<std::unique_ptr<HubServer>, BindError> HubServer::bind_home(
    const std::filesystem::path& home) {
  return bind(transport::drive_socket_name(home), transport::seed_socket_name(home));
}

HubServer::HubServer(std::string drive_name, std::string seed_name, platform::LocalListener drive,
                     platform::LocalListener seed)
    : drive_name_(std::move(drive_name)),
      seed_name_(std::move(seed_name)),
      drive_listener_(std::move(drive)),
      seed_listener_(std::move(seed)) {}

HubServer::~HubServer() {
  stop();
  (void)wait();
}

void HubServer::start() {
  // What a connection frees of a large frame goes back to the system, so
  // that the frame budget bounds resident memory too.
  platform::release_large_blocks_when_freed();
  std::string failed;
  {
    std::lock_guard<std::mutex> lock(start_mu_);
    // Stopped before it started: nothing to run, and no loop to wake.
    if (stopping_->load()) return;
    try {
      drive_thread_ =
          std::thread(&HubServer::run_loop, this, Socket::kDrive, std::move(*drive_listener_));
      drive_running_ = true;
      seed_thread_ =
          std::thread(&HubServer::run_loop, this, Socket::kSeed, std::move(*seed_listener_));
      seed_running_ = true;
    } catch (const std::system_error& e) {
      failed = e.what();
    }
    drive_listener_.reset();
    seed_listener_.reset();
  }
  // A thread that cannot be started is fatal to the caller, as it is to an
  // accept loop; the loop already running is stopped and joined first.
  if (!failed.empty()) {
    stop();
    (void)wait();
    throw Fatal("failed to spawn the hub server's accept thread: " + failed);
  }
}

void HubServer::stop() {
  stopping_->store(true);
  // Which loops to wake is decided under the lock, so that a start() after
  // this starts nothing; the connects are made after it, so that the other
  // loop's stop does not wait behind them (on Windows a connect may wait for
  // a pipe instance). Loops not running need no waking: a connection to a
  // socket nobody accepts on would wait its whole connect bound, and an
  // ended loop's name may be bound by another server already.
  bool drive = false;
  bool seed = false;
  {
    std::lock_guard<std::mutex> lock(start_mu_);
    drive = drive_running_;
    seed = seed_running_;
  }
  // A loop that has ended meanwhile refuses the connection; that is fine.
  if (drive) (void)transport::connect(drive_name_);
  if (seed) (void)transport::connect(seed_name_);
}

IoResult<void> HubServer::wait() {
  if (drive_thread_.joinable()) drive_thread_.join();
  if (seed_thread_.joinable()) seed_thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  if (first_error_) return err(*first_error_);
  return {};
}

void HubServer::run_loop(Socket socket, platform::LocalListener listener) {
  service::ConnBody body;
  if (socket == Socket::kDrive) {
    body = [hub = hub_](platform::LocalStream s, const codec::ReadBounds& bounds) {
      drivehub::conn_thread(std::move(s), hub, bounds);
    };
  } else {
    body = [map = seeds_, stop = stopping_, name = seed_name_](platform::LocalStream s,
                                                               const codec::ReadBounds& bounds) {
      seedmap::conn_thread(std::move(s), map, stop, name, bounds);
    };
  }
  const std::string prefix =
      "the " + std::string(socket_label(socket)) + " socket stopped accepting: ";
  try {
    IoResult<void> ended = service::accept_loop(
        listener, [stop = stopping_] { return stop->load(); }, body, limits_);
    if (!ended.ok())
      record(IoError(ended.error().kind, prefix + ended.error().message, ended.error().code));
  } catch (const std::exception& e) {
    record(IoError(IoKind::kOther, prefix + e.what()));
  } catch (...) {
    record(IoError(IoKind::kOther, prefix + "unexpected error"));
  }
  // Frees this socket's name before the other loop is asked to end, so that
  // once wait() returns both names are free.
  listener = platform::LocalListener();
  {
    std::lock_guard<std::mutex> lock(start_mu_);
    if (socket == Socket::kDrive) {
      drive_running_ = false;
    } else {
      seed_running_ = false;
    }
  }
  stop();
}

void HubServer::record(IoError error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!first_error_) first_error_ = std::move(error);
}

}  // namespace qor::hub
