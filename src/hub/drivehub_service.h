// The drive hub's service: the accept loop and the serving of one
// connection. Internal to hub: the daemon serves through HubServer
// (hub_server.h), which runs conn_thread for each connection it accepts;
// serve, the bare loop on its own socket, is for this folder's tests, the
// fuzz targets and the benchmarks.
#ifndef QOR_HUB_DRIVEHUB_SERVICE_H_
#define QOR_HUB_DRIVEHUB_SERVICE_H_

#include <memory>
#include <string>

#include "common/io_error.h"
#include "hub/answer_budget.h"
#include "hub/drivehub.h"
#include "platform/local_socket.h"
#include "wire/codec.h"
#include "wire/service.h"

namespace qor::drivehub {

// Binds `name` and serves the hub until an accept fails; returns only with
// an error (bind or accept). Blocks its caller; connections already accepted
// go on being served after it returns.
IoError serve(const std::string& name, std::shared_ptr<DriveHub> hub);

// One connection thread's body: serve_conn, result dropped.
void conn_thread(platform::LocalStream stream, std::shared_ptr<DriveHub> hub,
                 const codec::ReadBounds& bounds);

// Serves one connection: the hello (role Brain), then requests until a read
// fails (a normal end, a read past `bounds` included). A payload that does
// not decode or a reply that cannot be written ends it with that error;
// unknown kinds are ignored. Each request is applied in its arrival order
// (drivehub.h). Each frame is admitted by the hub's room for slots before
// its body is read (DriveHub::admit): one refused ends the connection with
// it unread. A take's answer holds a share of `answers` until it is written
// (hub/answer_budget.h); a take that gets none in time leaves the frame in
// its slot and ends the connection unanswered.
IoResult<void> serve_conn(platform::LocalStream& stream, DriveHub& hub,
                          const codec::ReadBounds& bounds = service::default_bounds(),
                          codec::FrameBudget& answers = answers::daemon_answer_budget());

}  // namespace qor::drivehub

#endif  // QOR_HUB_DRIVEHUB_SERVICE_H_
