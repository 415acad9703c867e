#include "wire/service.h"

#include <system_error>
#include <thread>
#include <utility>

#include "common/fatal.h"
#include "platform/diag.h"
#include "wire/codec.h"
#include "wire/transport.h"

namespace qor::service {

IoResult<void> accept_loop(platform::LocalListener& listener, const std::function<bool()>& stopped,
                           const ConnBody& body) {
  for (;;) {
    auto stream = listener.accept();
    if (!stream) return err(std::move(stream).error());
    if (stopped && stopped()) return {};  // the stream closes unserved here
    try {
      std::thread([body, s = std::move(stream).value()]() mutable {
        try {
          body(std::move(s));
        } catch (const std::exception& e) {
          // A broken invariant ends this connection alone; the service goes on.
          platform::write_diag_line(std::string("CONNECTION_FAILED: ") + e.what());
        }
      }).detach();
    } catch (const std::system_error& e) {
      throw Fatal(std::string("failed to spawn connection thread: ") + e.what());
    }
  }
}

IoResult<void> serve_requests(platform::LocalStream& stream,
                              std::span<const codec::PayloadShape> shapes,
                              const RequestHandler& handle) {
  codec::FrameReader reader(stream, codec::daemon_frame_budget(), shapes);
  if (auto hello = transport::read_hello(reader, frame::Role::Brain); !hello) {
    return err(std::move(hello).error());
  }
  for (;;) {
    auto request = reader.read_envelope();
    if (!request) return {};  // the error is dropped: the connection just ends
    auto next = handle(request.value());
    if (!next) return err(std::move(next).error());
    if (next.value() == Next::kEnd) return {};
  }
}

}  // namespace qor::service
