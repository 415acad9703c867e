/*
 * Ends a shell's waker process through its pid file and sends the tunnel hub a one-shot
 * tunnel_clear request over a local socket. send_tunnel_clear dials through connect, then writes
 * one envelope whose payload is TunnelClearReq::to_json, and never reads from the stream.
 */
#include "link/tunnelhub.h"

#include <system_error>

#include "link/pidfile.h"
#include "platform/process.h"
#include "store/liveness.h"
#include "store/perch.h"
#include "wire/codec.h"
#include "wire/frame.h"
#include "wire/transport.h"

namespace qor::tunnelhub {

Json TunnelClearReq::to_json() const {
  Json j = Json::object();
  j["owner"] = owner;
  j["shell_id"] = shell_id;
  return j;
}

void kill_waker(const std::filesystem::path& shell_dir) {
  const std::filesystem::path file = shell_dir / perch::kWakerPidFile;
  const std::optional<uint32_t> pid = link::read_pid_file(file);
  // No pid, a pid of 0 or a process no longer alive skips the kill, and the kill's result is
  // dropped.
  if (pid && *pid != 0 && liveness::process_alive(*pid)) (void)platform::kill_process_tree(*pid);
  std::error_code ignored;
  // Errors go into a local error_code, so a missing file throws nothing and the function still
  // returns normally.
  std::filesystem::remove(file, ignored);
}

IoResult<platform::LocalStream> connect(const std::string& socket_name) {
  return transport::dial(socket_name);
}

IoResult<void> send_tunnel_clear(const std::string& socket_name, const std::string& owner,
                                 const std::string& shell_id) {
  auto stream = connect(socket_name);
  if (!stream) return err(std::move(stream).error());
  const TunnelClearReq req{owner, shell_id};
  return codec::write_envelope(*stream, frame::Envelope::make("tunnel_clear", req.to_json()));
}

}  // namespace qor::tunnelhub
