// The seed map's service: the accept loop and the serving of one
// connection, which also answers "ping" and "stop". Internal to hub: the
// daemon serves through HubServer (hub_server.h), which runs conn_thread for
// each connection it accepts; serve, the bare loop on its own socket, is for
// this folder's tests, the fuzz targets and the benchmarks.
//
// Threads: the stop flag of a run of the service is one sequentially
// consistent atomic shared by its accept loop and its connection threads.
#ifndef QOR_HUB_SEEDMAP_SERVICE_H_
#define QOR_HUB_SEEDMAP_SERVICE_H_

#include <atomic>
#include <memory>
#include <string>

#include "common/io_error.h"
#include "hub/answer_budget.h"
#include "hub/seedmap.h"
#include "platform/local_socket.h"
#include "wire/codec.h"
#include "wire/service.h"

namespace qor::seedmap {

// Binds `name` and serves the map until an accept fails (that error) or a
// "stop" completes (success). Blocks its caller. After a stop the listener
// is closed; connection threads already running go on serving.
IoResult<void> serve(const std::string& name, std::shared_ptr<SeedMap> map);

// One connection thread's body: serve_conn, result dropped.
void conn_thread(platform::LocalStream stream, std::shared_ptr<SeedMap> map,
                 std::shared_ptr<std::atomic<bool>> stop, std::string name,
                 const codec::ReadBounds& bounds);

// Serves one connection: the hello (role Brain), then requests until a read
// fails (a normal end, a read past `bounds` included) or a "stop" is
// answered. A payload that does not
// decode or a reply that cannot be written ends it with that error; unknown
// kinds are ignored. `name` is the service's own socket name, dialed once
// after a stop so that the blocked accept returns and sees the flag. A seed
// the map refuses (SeedMap::put) ends the connection unanswered. An answer
// holds a share of `answers` until it is written (hub/answer_budget.h): a
// put that gets none in time stores nothing, a take puts its seed back, and
// the connection ends unanswered.
IoResult<void> serve_conn(platform::LocalStream& stream, SeedMap& map, std::atomic<bool>& stop,
                          const std::string& name,
                          const codec::ReadBounds& bounds = service::default_bounds(),
                          codec::FrameBudget& answers = answers::daemon_answer_budget());

}  // namespace qor::seedmap

#endif  // QOR_HUB_SEEDMAP_SERVICE_H_
