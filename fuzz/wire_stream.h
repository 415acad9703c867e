// Byte streams for the fuzz targets: a connected socket pair whose one end
// carries the fuzz input to the code under test.
#ifndef QOR_FUZZ_WIRE_STREAM_H_
#define QOR_FUZZ_WIRE_STREAM_H_

#include <functional>
#include <string>
#include <string_view>

#include "common/io_error.h"
#include "platform/local_socket.h"

namespace qor::fuzz {

// Largest input a target feeds through a socket pair: it is written before
// anything reads it, so it must fit the socket's buffer.
inline constexpr size_t kMaxStreamInput = 64 * 1024;

// A socket pair whose `reader` end will read `bytes` and then end of stream.
// Destroy `reader` first: the writer's close waits for its peer.
struct FedStream {
  platform::LocalStream writer;
  platform::LocalStream reader;
};
FedStream feed(std::string_view bytes);

// A client's `requests` fed to a server's connection handler: `handle` runs
// on `reader` until it returns, which must be with an error exactly when
// `ends_with_error`. The server's side is then shut down, so `writer`, the
// client's end, reads every reply and then end of stream.
FedStream serve_requests(std::string_view requests, bool ends_with_error,
                         const std::function<IoResult<void>(platform::LocalStream&)>& handle);

// Everything `s` still has to read, up to end of stream.
std::string drain(platform::LocalStream& s);

}  // namespace qor::fuzz

#endif  // QOR_FUZZ_WIRE_STREAM_H_
