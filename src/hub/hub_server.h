// The daemon's hub server: the drive hub and the seed map served together,
// each on its own socket with its own accept loop, as one thing that binds,
// serves, stops and joins. `qor daemon run`, the scenario's in-process
// daemon and the tests all serve the two services through it.
//
// Errors: binding reports which socket failed and why, before anything is
// served; an accept loop that fails ends the whole server, and wait() hands
// that error to the caller. Nothing here prints.
//
// Threads: start() runs each accept loop on a thread of its own; every
// accepted connection is served on a detached thread (wire/service.h) that
// holds its own references to the tables, so it may outlive the server.
// Each socket serves at most service::kMaxConnections at once, and ends a
// connection that is idle or stalls past the service's bounds.
// stop() may be called from any thread, a signal-watching one included, any
// number of times. bind(), start() and wait() belong to the owner's thread.
#ifndef QOR_HUB_HUB_SERVER_H_
#define QOR_HUB_HUB_SERVER_H_

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/io_error.h"
#include "common/result.h"
#include "hub/drivehub.h"
#include "hub/seedmap.h"
#include "platform/local_socket.h"
#include "wire/service.h"

namespace qor::hub {

// The two sockets of the server.
enum class Socket { kDrive, kSeed };

// "drive" or "seed".
std::string_view socket_label(Socket socket);

// A socket that could not be bound, and why.
struct BindError {
  Socket socket;
  IoError error;
  // "cannot serve the drive socket: <the bind error's message>"
  std::string text() const;
};

class HubServer {
 public:
  // Binds the drive socket, then the seed socket: a server that answers
  // pings also takes drives. Nothing is accepted until start(). On an error
  // no socket stays bound.
  static Result<std::unique_ptr<HubServer>, BindError> bind(std::string drive_name,
                                                            std::string seed_name);
  // bind() on the socket names of the home folder `home`.
  static Result<std::unique_ptr<HubServer>, BindError> bind_home(const std::filesystem::path& home);

  // Stops the server and joins its accept loops.
  ~HubServer();
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;

  // The bounds of the connections served (wire/service.h), each socket on
  // its own; the defaults unless a test sets shorter ones before start().
  void set_limits(const service::Limits& limits) { limits_ = limits; }

  // Starts both accept loops. Call once.
  void start();

  // Asks both accept loops to end, the way a seed "stop" request does: the
  // stop flag, then a connection to each socket so that a blocked accept
  // returns and sees it. Returns without waiting; the sockets are freed as
  // the loops end (never started: when the server is destroyed, and a
  // later start() starts nothing). A seed "stop" request stops the whole
  // server too.
  void stop();

  // Waits until both accept loops have ended (and so both sockets are
  // free): success after a stop, else the first accept error, its message
  // naming the socket ("the drive socket stopped accepting: ..."). Returns
  // at once when start() was never called.
  IoResult<void> wait();

  // The tables served, shared with the connection threads.
  const std::shared_ptr<drivehub::DriveHub>& hub() const { return hub_; }
  const std::shared_ptr<seedmap::SeedMap>& seeds() const { return seeds_; }
  const std::string& drive_name() const { return drive_name_; }
  const std::string& seed_name() const { return seed_name_; }

 private:
  HubServer(std::string drive_name, std::string seed_name, platform::LocalListener drive,
            platform::LocalListener seed);
  // One accept loop's thread: serves until the loop ends, keeps its error,
  // then stops the other loop.
  void run_loop(Socket socket, platform::LocalListener listener);
  void record(IoError error);

  const std::string drive_name_;
  const std::string seed_name_;
  std::optional<platform::LocalListener> drive_listener_;
  std::optional<platform::LocalListener> seed_listener_;
  std::shared_ptr<drivehub::DriveHub> hub_ = std::make_shared<drivehub::DriveHub>();
  std::shared_ptr<seedmap::SeedMap> seeds_ = std::make_shared<seedmap::SeedMap>();
  // Shared with the seed map's connection threads: a "stop" request sets it.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  service::Limits limits_;
  std::mutex start_mu_;  // orders start() and stop()
  // Guarded by start_mu_: each loop from its start until its socket is freed.
  bool drive_running_ = false;
  bool seed_running_ = false;
  std::thread drive_thread_;
  std::thread seed_thread_;
  std::mutex mu_;  // guards first_error_
  std::optional<IoError> first_error_;
};

}  // namespace qor::hub

#endif  // QOR_HUB_HUB_SERVER_H_
