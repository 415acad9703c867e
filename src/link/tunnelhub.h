// The tunnel side of a link break: ending a shell's waker process and
// telling the tunnel hub (a service outside this program) to drop the
// shell's tunnel. Both run on the caller's thread, take no lock and start no
// thread.
#ifndef QOR_LINK_TUNNELHUB_H_
#define QOR_LINK_TUNNELHUB_H_

#include <filesystem>
#include <string>

#include "common/io_error.h"
#include "common/json.h"
#include "platform/local_socket.h"

namespace qor::tunnelhub {

// Payload of "tunnel_clear": {"owner":..,"shell_id":..}, both always written.
struct TunnelClearReq {
  std::string owner;
  std::string shell_id;
  Json to_json() const;
};

// Ends the waker named in waker.pid of `shell_dir` when that process is
// alive, then deletes waker.pid whatever it held. Reports nothing.
void kill_waker(const std::filesystem::path& shell_dir);

// Dials the tunnel hub on `socket_name` (hello with role Brain).
IoResult<platform::LocalStream> connect(const std::string& socket_name);

// Sends one "tunnel_clear" and closes; no reply is read. No hub: the
// connect error, nothing written.
IoResult<void> send_tunnel_clear(const std::string& socket_name, const std::string& owner,
                                 const std::string& shell_id);

}  // namespace qor::tunnelhub

#endif  // QOR_LINK_TUNNELHUB_H_
